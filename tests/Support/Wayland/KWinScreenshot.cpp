/*
 * Takes a picture of the headless KWin session over D-Bus and rebuilds it as a QImage.
 * captureKWinScreen passes the write end of a pipe along with the call, learns the picture's
 * layout from the reply, reads the raw pixels from the read end and copies them row by row. Every
 * failure on that path comes back as a null image with a reason. saveKWinScreenshot repeats the
 * capture while it yields null images, writes the result as a PNG and is the part that fails the
 * running test.
 */
#include "KWinScreenshot.h"

#include "Screenshots.h"
#include "TestServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QStringList>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zelk::test {

namespace {

// In milliseconds. It bounds the D-Bus call and the transfer of the pixels separately, so the two
// together can take up to twice this.
constexpr int kTimeoutMs = 10000;

// Owns both descriptors; -1 marks an end that is closed or was never opened. Not copyable, because
// two destructors would close the same descriptor number.
class Pipe {
public:
    Pipe()
    {
        // O_CLOEXEC keeps both ends out of programs the test process starts meanwhile.
        if (::pipe2(m_fds, O_CLOEXEC) != 0)
            m_fds[0] = m_fds[1] = -1;
    }
    ~Pipe()
    {
        closeWriteEnd();
        if (m_fds[0] >= 0)
            ::close(m_fds[0]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool isValid() const { return m_fds[0] >= 0; }
    int readEnd() const { return m_fds[0]; }
    int writeEnd() const { return m_fds[1]; }

    void closeWriteEnd()
    {
        if (m_fds[1] >= 0)
            ::close(m_fds[1]);
        // Marks the end as closed, so that the destructor does not close the number again after
        // the system has given it to another file.
        m_fds[1] = -1;
    }

private:
    int m_fds[2] = {-1, -1};
};

// Reads `size` bytes, waiting for each part at most until `deadline`; how many came.
qsizetype readFully(int fd, char* data, qsizetype size, const QDeadlineTimer& deadline)
{
    qsizetype got = 0;
    while (got < size) {
        pollfd poller{fd, POLLIN, 0};
        // The wait shrinks with each round, so many small parts cannot stretch the total past the
        // deadline. A deadline that never expires reports -1, which qMax turns into 0: it would
        // not wait at all.
        const int ready = ::poll(&poller, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR)
            continue;
        // 0 is the timeout, a negative value an error other than an interrupting signal; either
        // way the bytes read so far are kept and counted.
        if (ready <= 0)
            break;
        // A read returns what the pipe holds at the moment, often less than asked for, hence the
        // offset by `got`.
        const ssize_t n = ::read(fd, data + got, size_t(size - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

// Returns a null image so that a caller can set the reason and leave in one statement; `error` may
// be null.
QImage fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return {};
}

} // namespace

QImage captureKWinScreen(KWinCapture what, QString* error)
{
    const QString address = waylandSessionVariables().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (address.isEmpty())
        return fail(error, QStringLiteral("the KWin session is not running"));
    // A connection of its own: the process's session bus may be another one.
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("zelk-kwin-screenshot"));
    if (!bus.isConnected())
        return fail(error, QStringLiteral("cannot reach the session bus: ") + bus.lastError().message());

    Pipe pipe;
    if (!pipe.isValid())
        return fail(error, QStringLiteral("cannot make a pipe"));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
        QStringLiteral("org.kde.KWin.ScreenShot2"),
        what == KWinCapture::activeScreen ? QStringLiteral("CaptureActiveScreen") : QStringLiteral("CaptureWorkspace"));
    // The order of the arguments matters: the options first, then the descriptor appended below.
    call << QVariantMap{{QStringLiteral("include-cursor"), false}};
    QDBusMessage answer;
    {
        // The message holds a copy of the descriptor; ours closes before the reading, so that
        // KWin's is the only write end left.
        call << QVariant::fromValue(QDBusUnixFileDescriptor(pipe.writeEnd()));
        pipe.closeWriteEnd();
        // Nothing reads the pipe until this returns, so it relies on KWin replying with the layout
        // before all pixels have been taken.
        answer = bus.call(call, QDBus::Block, kTimeoutMs);
    }
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return fail(error, QStringLiteral("KWin refused the screenshot: ") + answer.errorMessage());
    // A key missing from the map reads as 0, which the checks below turn into a failure.
    const QVariantMap results = qdbus_cast<QVariantMap>(answer.arguments().constFirst());
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const qsizetype stride = results.value(QStringLiteral("stride")).toLongLong();
    const auto format = QImage::Format(results.value(QStringLiteral("format")).toInt());
    // The format is a bare number from another process; it is checked against the enum's range
    // before QImage gets it.
    if (width <= 0 || height <= 0 || format <= QImage::Format_Invalid || format >= QImage::NImageFormats)
        return fail(error, QStringLiteral("KWin described no image"));
    QImage image(width, height, format);
    if (image.isNull() || stride < image.bytesPerLine())
        return fail(error, QStringLiteral("KWin described an image of an unexpected layout"));

    // The bytes need no initial value: either all of them are overwritten or the short count below
    // ends the capture.
    QByteArray pixels(stride * height, Qt::Uninitialized);
    const QDeadlineTimer deadline(kTimeoutMs);
    const qsizetype got = readFully(pipe.readEnd(), pixels.data(), pixels.size(), deadline);
    if (got < pixels.size())
        return fail(error, QStringLiteral("KWin sent %1 of the image's %2 bytes and then %3")
                               .arg(got)
                               .arg(pixels.size())
                               .arg(deadline.hasExpired() ? QStringLiteral("nothing more in time")
                                                          : QStringLiteral("closed the pipe")));
    // KWin's rows may be longer than QImage's. With a stride of 5504 and 5464 bytes per line, row
    // 2 starts at byte 11008 and the 40 bytes of padding at its end are left out.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pixels.constData() + stride * y, size_t(image.bytesPerLine()));
    return image;
}

QString saveKWinScreenshot(const QString& name, KWinCapture what)
{
    // A busy KWin now and then ends a screenshot's transfer early; the next one comes whole.
    QStringList errors;
    QImage image;
    for (int attempt = 0; attempt < 3 && image.isNull(); ++attempt) {
        QString error;
        image = captureKWinScreen(what, &error);
        if (image.isNull())
            errors << error;
    }
    if (image.isNull()) {
        ADD_FAILURE() << "no screenshot of the KWin session: " << errors.join(QStringLiteral("; ")).toStdString();
        return {};
    }
    // A capture that worked only on a later attempt leaves a note on stderr but does not fail the
    // test.
    if (!errors.isEmpty())
        std::fprintf(stderr, "screenshot %s taken again after: %s\n", qPrintable(name),
                     qPrintable(errors.join(QStringLiteral("; "))));
    const QString path = screenshotFolder() + u'/' + name + QStringLiteral(".png");
    if (!image.save(path, "PNG")) {
        ADD_FAILURE() << "could not write " << path.toStdString();
        return {};
    }
    return path;
}

} // namespace zelk::test
