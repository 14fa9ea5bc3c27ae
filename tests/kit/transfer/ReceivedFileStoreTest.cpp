// Storing received files under hostile names, in a real folder: nothing is written outside
// it, nothing already there is replaced or followed.
#include "tovari/ReceivedFileStore.h"

#include "Printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace tovari {
namespace {

QString repeated(const QString& part, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

TEST(SafeFileName, KeepsOneHarmlessName)
{
    // 4096 bytes is far past the 255-byte name limit the expected results keep to.
    const QString fourK = repeated(QStringLiteral("a"), 4096);
    const struct {
        const char* why;
        QString received;
        QString expected;
    } cases[] = {
        {"plain", QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {"parent references", QStringLiteral("../../etc/passwd"), QStringLiteral("passwd")},
        {"absolute path", QStringLiteral("/etc/cron.d/job"), QStringLiteral("job")},
        {"drive path", QStringLiteral("C:\\x"), QStringLiteral("x")},
        {"backslash parents", QStringLiteral("..\\..\\boot.ini"), QStringLiteral("boot.ini")},
        {"mixed separators", QStringLiteral("a/b\\c/d.txt"), QStringLiteral("d.txt")},
        {"trailing separator", QStringLiteral("folder/"), QStringLiteral("file")},
        {"empty", QString(), QStringLiteral("file")},
        {"dot", QStringLiteral("."), QStringLiteral("file")},
        {"dot dot", QStringLiteral(".."), QStringLiteral("file")},
        {"dots and spaces", QStringLiteral(" . .. "), QStringLiteral("file")},
        {"dot dot after a separator", QStringLiteral("x/.."), QStringLiteral("file")},
        {"NUL removed", QString::fromUtf8("evil\0.txt", 9), QStringLiteral("evil.txt")},
        {"NUL hiding a separator", QString::fromUtf8("..\0/\0..", 7), QStringLiteral("file")},
        {"control characters removed", QString::fromUtf8("a\x01\tb\r\n\x1b[31m\x7f" "c\xc2\x85.txt"),
         QStringLiteral("ab[31mc.txt")},
        {"control characters only", QString::fromUtf8("\x01\x02"), QStringLiteral("file")},
        {"hidden name kept", QStringLiteral(".profile"), QStringLiteral(".profile")},
        // Invisible format characters disguise extensions: "photo<RLO>gnp.exe" shows as "photoexe.png".
        {"right-to-left override", QStringLiteral("photo\u202egnp.exe"), QStringLiteral("photognp.exe")},
        {"isolates and marks", QStringLiteral("\u2067a\u200fb\u2069.txt"), QStringLiteral("ab.txt")},
        {"zero-width characters", QStringLiteral("in\u200bvoice\u200d\ufeff.pdf"), QStringLiteral("invoice.pdf")},
        {"format characters only", QStringLiteral("\u202e\u200b"), QStringLiteral("file")},
        // Look-alikes of "/" are ordinary characters on Linux: one name, inside the folder.
        {"division slash", QStringLiteral("..\u2215..\u2215etc\u2215passwd"), QStringLiteral("..\u2215..\u2215etc\u2215passwd")},
        {"fullwidth solidus", QStringLiteral("..\uff0fx"), QStringLiteral("..\uff0fx")},
        {"4 KiB name keeps its extension", fourK + QStringLiteral(".txt"), repeated(QStringLiteral("a"), 251) + QStringLiteral(".txt")},
        {"4 KiB name without extension", fourK, repeated(QStringLiteral("a"), 255)},
    };
    // EXPECT rather than ASSERT, so every failing case is reported, each labelled by its `why`.
    for (const auto& c : cases)
        EXPECT_EQ(safeFileName(c.received), c.expected) << c.why;
}

TEST(SafeFileName, CutsLongNamesOnACharacterBoundary)
{
    // é, € and 😀 take 2, 3 and 4 bytes in UTF-8, and 😀 is a surrogate pair in QString. With 251
    // bytes left before ".txt" this gives 125, 83 or 62 whole characters, that is 254, 253 or 252
    // bytes in all.
    for (const QString& character : {QStringLiteral("é"), QStringLiteral("€"), QStringLiteral("😀")}) {
        const QString name = safeFileName(repeated(character, 300) + QStringLiteral(".txt"));
        const QByteArray utf8 = name.toUtf8();
        EXPECT_LE(utf8.size(), 255) << character.toStdString();
        // The lower bound allows dropping less than one character. For é, 254 > 253 passes, but
        // cutting two é's to 252 would fail.
        EXPECT_GT(utf8.size(), 255 - character.toUtf8().size()) << character.toStdString() << ": cut more than needed";
        EXPECT_TRUE(name.endsWith(QStringLiteral(".txt"))) << name.toStdString();
        // Re-encoding valid UTF-8 gives back the same bytes, and the next check rejects a
        // replacement character left by a half-cut character.
        EXPECT_EQ(QString::fromUtf8(utf8).toUtf8(), utf8) << "not valid UTF-8 after the cut";
        EXPECT_FALSE(name.contains(QChar::ReplacementCharacter));
    }
}

TEST(CandidateFileName, NumbersBeforeTheExtensionWithinTheLimit)
{
    const struct {
        QString name;
        int n;
        QString expected;
    } cases[] = {
        {QStringLiteral("report.pdf"), 0, QStringLiteral("report.pdf")},
        {QStringLiteral("report.pdf"), 1, QStringLiteral("report-1.pdf")},
        {QStringLiteral("report.pdf"), 2, QStringLiteral("report-2.pdf")},
        {QStringLiteral("README"), 1, QStringLiteral("README-1")},
        {QStringLiteral("archive.tar.gz"), 3, QStringLiteral("archive.tar-3.gz")},
        {QStringLiteral(".profile"), 1, QStringLiteral(".profile-1")},
        {repeated(QStringLiteral("a"), 251) + QStringLiteral(".txt"), 12,
         repeated(QStringLiteral("a"), 248) + QStringLiteral("-12.txt")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(candidateFileName(c.name, c.n), c.expected) << c.name.toStdString() << " " << c.n;
}

// A scratch tree: root/outside holds what a hostile name might aim at, root/in/box is the
// folder files are stored in ("../../outside" from there).
class ReceivedFileStoreTest : public ::testing::Test {
protected:
    // Builds the tree and takes the snapshot last, so the outside/passwd sentinel is part of
    // `before`. A write through "../../outside/passwd" would then show up as changed content, not
    // only as a new entry. A fatal failure here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("in/box")));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("outside")));
        folder = root.filePath(QStringLiteral("in/box"));
        outside = root.filePath(QStringLiteral("outside"));
        writeFile(outside + QStringLiteral("/passwd"), "sentinel");
        before = everything();
    }

    // Opening with WriteOnly truncates an existing file. The ASSERT only ends this helper, not the
    // calling test.
    static void writeFile(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        // "<unreadable>" tells a missing or unopenable file apart from an empty one, so a
        // comparison with data such as "" cannot pass by accident.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    // Every entry under root except inside the folder, with its content for files.
    QStringList everything() const
    {
        // The folder's own directory entry is still listed, because only paths below it are
        // skipped. Symlinks are listed by path alone, so their targets are never read through
        // them.
        QStringList entries;
        QDirIterator it(root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.startsWith(folder + QLatin1Char('/')))
                continue;
            const QFileInfo info(path);
            entries.append(path + (info.isFile() && !info.isSymLink() ? QStringLiteral(" = ") + readFile(path) : QString()));
        }
        // Sorting makes the snapshot independent of QDirIterator's order, so two snapshots compare
        // equal exactly when entries and file contents match.
        entries.sort();
        return entries;
    }
    QStringList stored() const
    {
        // QDir::Name sorts case-sensitively, so uppercase names come first. '-' sorts before '.',
        // so "notes-1.txt" precedes "notes.txt".
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Removed with everything under it when the fixture is destroyed.
    QTemporaryDir root;
    QString folder;
    QString outside;
    QStringList before;
};

TEST_F(ReceivedFileStoreTest, HostileNamesStayInsideTheFolder)
{
    // Several of these reduce to the same stored name (".", ".." and "../" all to "file", many to
    // "passwd"). The final count of 13 files shows each later one got its own number instead of
    // replacing the earlier one.
    const QString names[] = {
        QStringLiteral("../../outside/passwd"),
        root.filePath(QStringLiteral("outside/passwd")),
        QStringLiteral("..\\..\\outside\\passwd"),
        QStringLiteral("C:\\x"),
        QString::fromUtf8("../../outside/passwd\0.txt", 25),
        QString::fromUtf8("\x01../\x02../outside/\x1fpasswd"),
        QStringLiteral(".."),
        QStringLiteral("."),
        QStringLiteral("../"),
        repeated(QStringLiteral("../"), 1400) + QStringLiteral("passwd"),
        repeated(QStringLiteral("x"), 4096) + QStringLiteral(".bin"),
        QStringLiteral("..\u2215..\u2215outside\u2215passwd"),
        QStringLiteral("..\uff0f..\uff0foutside\uff0fpasswd"),
    };
    int index = 0;
    for (const QString& name : names) {
        // A distinct payload per name means a file overwritten by a later store shows up as wrong
        // content.
        const QByteArray data = "payload " + QByteArray::number(index++);
        const auto path = storeReceivedFile(folder, name, data);
        ASSERT_TRUE(path) << name.toStdString();
        // Comparing the parent directory, not a prefix, rejects both paths that escape the folder
        // and paths in a subfolder of it.
        EXPECT_EQ(QFileInfo(*path).absolutePath(), QFileInfo(folder).absoluteFilePath()) << name.toStdString();
        EXPECT_EQ(readFile(*path), data) << name.toStdString();
    }
    EXPECT_EQ(everything(), before) << "something outside the folder changed";
    EXPECT_EQ(stored().size(), std::size(names)) << stored().join(QLatin1Char('|')).toStdString();
}

TEST_F(ReceivedFileStoreTest, TakenNamesGetTheNextNumberAndAreNeverReplaced)
{
    // A file the user already had must keep its content, so the stores below go to -1 and -2.
    writeFile(folder + QStringLiteral("/notes.txt"), "mine");
    EXPECT_EQ(storeReceivedFile(folder, QStringLiteral("notes.txt"), "one"), folder + QStringLiteral("/notes-1.txt"));
    EXPECT_EQ(storeReceivedFile(folder, QStringLiteral("notes.txt"), "two"), folder + QStringLiteral("/notes-2.txt"));
    // A free name is used unchanged, and a name without an extension gets its number at the end:
    // README, then README-1.
    EXPECT_EQ(storeReceivedFile(folder, QStringLiteral("README"), "a"), folder + QStringLiteral("/README"));
    EXPECT_EQ(storeReceivedFile(folder, QStringLiteral("README"), "b"), folder + QStringLiteral("/README-1"));
    EXPECT_EQ(readFile(folder + QStringLiteral("/notes.txt")), "mine");
    EXPECT_EQ(readFile(folder + QStringLiteral("/notes-1.txt")), "one");
    EXPECT_EQ(readFile(folder + QStringLiteral("/notes-2.txt")), "two");
    EXPECT_EQ(readFile(folder + QStringLiteral("/README")), "a");
    EXPECT_EQ(readFile(folder + QStringLiteral("/README-1")), "b");

    // A folder under the name counts as taken too.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("photo.jpg")));
    EXPECT_EQ(storeReceivedFile(folder, QStringLiteral("photo.jpg"), "p"), folder + QStringLiteral("/photo-1.jpg"));
    // The exact listing also proves no temporary or partial file stays behind after the renames.
    EXPECT_EQ(stored(), (QStringList{"README", "README-1", "notes-1.txt", "notes-2.txt", "notes.txt", "photo-1.jpg",
                                     "photo.jpg"}))
        << "no temporary file left behind";
}

// report.pdf points at the sentinel and data.bin at a path that does not exist. Opening either
// while following links would overwrite the sentinel or create a file outside the folder.
TEST_F(ReceivedFileStoreTest, PlantedSymlinksAreNeitherFollowedNorReplaced)
{
    const QString target = outside + QStringLiteral("/passwd");
    const QString dangling = outside + QStringLiteral("/created-through-link");
    ASSERT_EQ(::symlink(target.toUtf8().constData(), (folder + QStringLiteral("/report.pdf")).toUtf8().constData()), 0);
    ASSERT_EQ(::symlink(dangling.toUtf8().constData(), (folder + QStringLiteral("/data.bin")).toUtf8().constData()), 0);

    EXPECT_EQ(storeReceivedFile(folder, QStringLiteral("report.pdf"), "r"), folder + QStringLiteral("/report-1.pdf"));
    EXPECT_EQ(storeReceivedFile(folder, QStringLiteral("data.bin"), "d"), folder + QStringLiteral("/data-1.bin"));

    EXPECT_EQ(everything(), before) << "written through a link";
    // Only a store that followed the dangling link would create this file, and the snapshot check
    // alone would also catch that.
    EXPECT_FALSE(QFileInfo::exists(dangling));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/report.pdf")).isSymLink());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/data.bin")).isSymLink());
    EXPECT_EQ(readFile(folder + QStringLiteral("/report-1.pdf")), "r");
}

// Eight threads store the same name at once, each with 100000 bytes of its own letter ('a' for 0,
// 'b' for 1, and so on). A mixed or overwritten file fails the content check.
TEST_F(ReceivedFileStoreTest, RacingStoresOfOneNameAllLand)
{
    constexpr int kWriters = 8;
    std::vector<std::optional<QString>> paths(kWriters);
    {
        // std::jthread joins when this block ends, so every writer has finished before `paths` is
        // read below.
        std::vector<std::jthread> writers;
        for (int i = 0; i < kWriters; ++i)
            writers.emplace_back([&, i] {
                paths[static_cast<std::size_t>(i)] =
                    storeReceivedFile(folder, QStringLiteral("same.txt"), QByteArray(100000, static_cast<char>('a' + i)));
            });
    }
    QStringList names;
    for (int i = 0; i < kWriters; ++i) {
        const auto& path = paths[static_cast<std::size_t>(i)];
        ASSERT_TRUE(path) << i;
        EXPECT_EQ(readFile(*path), QByteArray(100000, static_cast<char>('a' + i))) << *path->toUtf8();
        names.append(QFileInfo(*path).fileName());
    }
    names.sort();
    // Matching the folder listing exactly shows that every store got a file of its own and no
    // leftover file remained.
    EXPECT_EQ(names, stored()) << "every store its own name, nothing else left";
    // removeDuplicates returns how many entries it dropped, so 0 means the eight paths are
    // distinct.
    EXPECT_EQ(names.removeDuplicates(), 0);
}

// For a folder others can read (the temporary folder): the file is the user's alone.
TEST_F(ReceivedFileStoreTest, OwnerOnlyFilesAreReadableByTheirOwnerAlone)
{
    // With umask 022 a default file comes out 0644, so the 0600 below must come from
    // Access::ownerOnly and not from the umask. The umask is restored before any ASSERT can end
    // the test with it still changed.
    const mode_t previous = ::umask(022);
    const auto shared = storeReceivedFile(folder, QStringLiteral("shared.txt"), "s");
    const auto privately = storeReceivedFile(folder, QStringLiteral("private.txt"), "p", Access::ownerOnly);
    ::umask(previous);
    ASSERT_TRUE(shared);
    ASSERT_TRUE(privately);
    struct stat info {};
    ASSERT_EQ(::stat(privately->toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(shared->toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(readFile(*privately), "p");
}

TEST_F(ReceivedFileStoreTest, FailsWithoutAFolderAndLeavesNothing)
{
    // A missing folder fails rather than being created.
    EXPECT_EQ(storeReceivedFile(folder + QStringLiteral("/missing"), QStringLiteral("a.txt"), "x"), std::nullopt);
    writeFile(folder + QStringLiteral("/plain"), "p");
    // A regular file in place of the folder fails too, and the listing shows nothing new appeared
    // beside it.
    EXPECT_EQ(storeReceivedFile(folder + QStringLiteral("/plain"), QStringLiteral("a.txt"), "x"), std::nullopt);
    EXPECT_EQ(stored(), QStringList{QStringLiteral("plain")});
}

}  // namespace
}  // namespace tovari
