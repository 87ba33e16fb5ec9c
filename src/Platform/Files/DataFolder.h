#pragma once

#include <QString>

namespace zelk {

// Where ZELK keeps the user's history, dictionary and models: $XDG_DATA_HOME/ZELK.
class DataFolder {
public:
    DataFolder() = delete;

    // The folder's path; nothing is created. Any thread.
    static QString path();
    // Whether anything stands at path(), a dangling symbolic link included: any item there
    // means ZELK ran before. Any thread.
    static bool exists();
};

} // namespace zelk
