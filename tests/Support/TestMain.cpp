// The main of every test executable: the runtime's owner, made first and ended after the
// tests; a Qt application object (QApplication when built with
// ZELK_TEST_GUI), the offscreen platform and a UTF-8 C locale unless the environment says
// otherwise, and HOME, the XDG folders and the runtime folder in a fresh temporary folder so that no test
// touches the real user's files.

#include "Runtime/RuntimeOwner.h"
#include "TestServices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef ZELK_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    zelk::RuntimeOwner runtime;

    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("LANG"))
        qputenv("LANG", "C.UTF-8");

    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "tests: cannot create a temporary home folder\n");
        return 2;
    }
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    // A runtime folder of its own, so that sockets there (the single instance's) never meet
    // the user's or another test's.
    if (!QDir().mkpath(home.path() + QStringLiteral("/runtime"))
        || !QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        std::fprintf(stderr, "tests: cannot create a runtime folder\n");
        return 2;
    }
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");

    zelk::test::applyServiceEnvironment();

    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    const int status = RUN_ALL_TESTS();
    runtime.shutdown();
    return status;
}
