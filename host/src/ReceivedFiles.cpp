/*
 * Hands each received file to a serial queue named after the program's identifier. On that queue
 * it picks the folder and stores the file, then sends the result back to the caller's context
 * through `hop`.
 */
#include "ReceivedFiles.h"

#include "tovari/HandOver.h"

#include "tovari/AppInfo.h"
#include "tovari/ReceivedFileStore.h"

#include <QDir>
#include <QPointer>

namespace tovari {

ReceivedFiles::ReceivedFiles(std::function<QStringList()> downloadFolders)
    : downloadFolders_(std::move(downloadFolders)), queue_(std::string(AppInfo::kIdentifier) + ".received-files")
{
}

ReceivedFiles::~ReceivedFiles() = default;

void ReceivedFiles::store(QString name, QByteArray data, QObject* context,
                          std::function<void(std::optional<QString>)> done)
{
    // The folders are asked for here, on the caller's thread. The job keeps its own copy of the
    // list.
    const QStringList folders = downloadFolders_();
    // The guarded pointer becomes null once `context` is deleted, so a reply that comes after that
    // has no receiver.
    QPointer<QObject> receiver(context);
    queue_.async([folders, name = std::move(name), data = std::move(data), receiver, done = std::move(done)] {
        std::optional<QString> stored;
        // If the first folder cannot be made, nothing is stored and `done` gets nothing. The
        // temporary folder is used only when the list is empty.
        if (!folders.isEmpty() && QDir().mkpath(folders.first()))
            stored = storeReceivedFile(folders.first(), name, data);
        else if (folders.isEmpty())
            stored = storeReceivedFile(QDir::tempPath(), name, data, Access::ownerOnly);
        hop(receiver, [done, stored] { done(stored); });
    });
}

}  // namespace tovari
