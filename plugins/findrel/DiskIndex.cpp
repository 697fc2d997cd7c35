#include "plugins/findrel/DiskIndex.h"

#include "media/search/DiskSearchQuery.h"
#include "media/search/SQLiteDatabase.h"
#include "media/search/TextFolding.h"
#include "platform/DiskTypes.h"
#include "plugins/catalog/DiskImageFiles.h"
#include "plugins/findrel/AttributesJSON.h"
#include "plugins/findrel/MetadataImporter.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kCreateSchema = R"sql(
CREATE TABLE disk_images (
    path BLOB PRIMARY KEY NOT NULL,
    display_name TEXT NOT NULL,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL,
    imported INTEGER NOT NULL,
    filesystemtype TEXT,
    appleiifilename TEXT,
    title TEXT,
    publisher TEXT,
    othermetadata TEXT,
    display_name_case TEXT NOT NULL,
    display_name_folded TEXT NOT NULL,
    appleiifilename_folded TEXT,
    title_folded TEXT,
    publisher_folded TEXT,
    othermetadata_folded TEXT
);
CREATE INDEX disk_images_by_filesystem ON disk_images(filesystemtype);
)sql";

constexpr const char* kInsertRow = R"sql(
INSERT OR REPLACE INTO disk_images (path, display_name, size, mtime_ns, imported, filesystemtype,
    appleiifilename, title, publisher, othermetadata, display_name_case, display_name_folded,
    appleiifilename_folded, title_folded, publisher_folded, othermetadata_folded)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)
)sql";

// Changes are committed in batches so that a search sees progress and a crash loses little.
constexpr unsigned kBatchSize = 256;

struct FileStamp {
    int64_t size = 0;
    int64_t mtimeNs = 0;
    bool imported = false;
};

bool IsHiddenName(const fs::path& path)
{
    std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

bool IsUnder(const std::string& path, const std::string& root)
{
    if (root == "/")
        return !path.empty() && path[0] == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

std::vector<std::string> Folded(const std::vector<std::string>& texts, std::string (*fold)(const std::string&))
{
    std::vector<std::string> folded;
    for (const std::string& text : texts)
        folded.push_back(fold(text));
    return folded;
}

void BindOptional(SQLiteStatement& statement, int index, const std::optional<std::string>& text)
{
    if (text)
        statement.BindText(index, *text);
    else
        statement.BindNull(index);
}

class Batch {
public:
    explicit Batch(SQLiteDatabase& database) : mDatabase(database) {}
    ~Batch()
    {
        if (mOpen) {
            try {
                mDatabase.Execute("ROLLBACK");
            } catch (...) {
            }
        }
    }
    // Around each change: Begin before it, Count after it.
    void Begin()
    {
        if (!mOpen) {
            mDatabase.Execute("BEGIN IMMEDIATE");
            mOpen = true;
        }
    }
    void Count()
    {
        if (++mChanges >= kBatchSize)
            Commit();
    }
    void Commit()
    {
        if (mOpen)
            mDatabase.Execute("COMMIT");
        mOpen = false;
        mChanges = 0;
    }

private:
    SQLiteDatabase& mDatabase;
    bool mOpen = false;
    unsigned mChanges = 0;
};

}  // namespace

std::string DiskIndex::DefaultPath()
{
    return DiskSearchQuery::DefaultIndexPath();
}

std::string DiskIndex::DefaultRoot()
{
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/";
}

DiskIndex::DiskIndex(const std::string& path)
{
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    mDatabase = std::make_unique<SQLiteDatabase>(path, SQLiteDatabase::Mode::ReadWriteCreate);
    int64_t current = 0;
    {
        SQLiteStatement version = mDatabase->Prepare("PRAGMA user_version");
        if (version.Step())
            current = version.Int(0);
    }
    if (current == kSchemaVersion)
        return;
    // The index is a cache: another layout is simply rebuilt.
    mDatabase->Execute("BEGIN IMMEDIATE");
    mDatabase->Execute("DROP TABLE IF EXISTS disk_images");
    mDatabase->Execute(kCreateSchema);
    mDatabase->Execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    mDatabase->Execute("COMMIT");
}

DiskIndex::~DiskIndex() = default;

DiskIndex::Summary DiskIndex::Update(const std::vector<std::string>& roots)
{
    Summary summary;
    std::map<std::string, FileStamp> known;
    {
        SQLiteStatement rows = mDatabase->Prepare("SELECT path, size, mtime_ns, imported FROM disk_images");
        while (rows.Step())
            known[rows.Blob(0)] = {rows.Int(1), rows.Int(2), rows.Int(3) != 0};
    }
    SQLiteStatement insert = mDatabase->Prepare(kInsertRow);
    SQLiteStatement remove = mDatabase->Prepare("DELETE FROM disk_images WHERE path = ?1");
    Batch batch(*mDatabase);
    std::set<std::string> seen;
    auto RemoveUnseen = [&](const std::string& root) {
        for (auto row = known.begin(); row != known.end();) {
            if (!IsUnder(row->first, root) || seen.count(row->first)) {
                ++row;
                continue;
            }
            batch.Begin();
            remove.Reset();
            remove.BindBlob(1, row->first);
            remove.Step();
            batch.Count();
            ++summary.removed;
            row = known.erase(row);
        }
    };

    for (const std::string& given : roots) {
        std::error_code error;
        fs::path root = fs::absolute(given, error).lexically_normal();
        fs::path canonical = fs::canonical(root, error);
        bool vanished = error == std::errc::no_such_file_or_directory;
        if (!error && !fs::is_directory(canonical, error))
            error = std::make_error_code(std::errc::not_a_directory);
        if (!error)
            root = canonical;
        std::string rootText = root.string();
        while (rootText.size() > 1 && rootText.back() == '/')
            rootText.pop_back();
        if (error) {
            summary.errors.push_back(given + ": " + error.message());
            // A folder that is gone takes its images with it; any other failure keeps them.
            if (vanished)
                RemoveUnseen(rootText);
            continue;
        }

        fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
        for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
            const fs::directory_entry& entry = *walk;
            std::error_code statusError;
            fs::file_status status = entry.symlink_status(statusError);
            if (statusError)
                continue;
            if (fs::is_directory(status)) {
                if (IsHiddenName(entry.path()))
                    walk.disable_recursion_pending();
                continue;
            }
            // Links are not followed: an image is indexed where it lives.
            if (!fs::is_regular_file(status))
                continue;
            std::string path = entry.path().string();
            if (DiskTypes::TypeForPath(path, 0).empty())
                continue;
            struct stat info;
            if (lstat(path.c_str(), &info) != 0)
                continue;
            ++summary.images;
            seen.insert(path);
            FileStamp stamp{int64_t(info.st_size), int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, true};
            if (auto found = known.find(path); found != known.end() && found->second.imported &&
                                               found->second.size == stamp.size && found->second.mtimeNs == stamp.mtimeNs)
                continue;

            DiskAttributes attributes;
            stamp.imported = GetMetadataForFile(attributes, ContentTypeForPath(path), path);
            std::string name = ToValidUTF8(DisplayName(path));
            insert.Reset();
            insert.BindBlob(1, path);
            insert.BindText(2, name);
            insert.BindInt(3, stamp.size);
            insert.BindInt(4, stamp.mtimeNs);
            insert.BindInt(5, stamp.imported ? 1 : 0);
            BindOptional(insert, 6, attributes.fileSystemType);
            if (attributes.appleFileNames) {
                insert.BindText(7, JSONArray(*attributes.appleFileNames));
                insert.BindText(13, JSONArray(Folded(*attributes.appleFileNames, FoldCase)));
            } else {
                insert.BindNull(7);
                insert.BindNull(13);
            }
            BindOptional(insert, 8, attributes.title);
            BindOptional(insert, 9, attributes.publisher);
            if (attributes.otherMetadata) {
                insert.BindText(10, JSONArray(*attributes.otherMetadata));
                insert.BindText(16, JSONArray(Folded(*attributes.otherMetadata, FoldCaseAndDiacritics)));
            } else {
                insert.BindNull(10);
                insert.BindNull(16);
            }
            insert.BindText(11, FoldCase(name));
            insert.BindText(12, FoldCaseAndDiacritics(name));
            BindOptional(insert, 14, attributes.title ? std::optional(FoldCaseAndDiacritics(*attributes.title)) : std::nullopt);
            BindOptional(insert, 15,
                         attributes.publisher ? std::optional(FoldCaseAndDiacritics(*attributes.publisher)) : std::nullopt);
            batch.Begin();
            insert.Step();
            batch.Count();
            ++summary.read;
        }
        // A walk cut short has not seen everything: nothing is dropped then.
        if (error)
            summary.errors.push_back(rootText + ": " + error.message());
        else
            RemoveUnseen(rootText);
    }
    batch.Commit();
    return summary;
}
