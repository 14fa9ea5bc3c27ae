#pragma once

#include "tovari/SerialQueue.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tovari {

// Stores received files on a thread of its own, so that writing up to 100 MiB never holds up
// the main thread. Files go to the first of the user's Downloads folders (made when missing),
// or, when the user has none, to the temporary folder, readable by the user alone. Names are
// made safe and never replace anything (tovari/ReceivedFileStore.h).
class ReceivedFiles {
public:
    explicit ReceivedFiles(std::function<QStringList()> downloadFolders);
    // Waits for the file being written; the ones not yet started are dropped.
    ~ReceivedFiles();

    // `done` runs on `context`'s thread with the stored file's full path, or nothing when it
    // could not be stored; not at all once `context` is gone.
    void store(QString name, QByteArray data, QObject* context, std::function<void(std::optional<QString>)> done);

private:
    std::function<QStringList()> downloadFolders_;
    SerialQueue queue_;
};

}  // namespace tovari
