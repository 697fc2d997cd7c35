#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SQLiteDatabase;

// The index of the user's disk images that the disk search queries: an SQLite database with
// one row per image in the table "disk_images":
//   path                 BLOB, the absolute path's bytes (Linux names need not be UTF-8)
//   display_name         the file name, as UTF-8
//   size, mtime_ns       the file's size and modification time when it was read
//   imported             1 when the importer read the file, 0 when it could not (read again
//                        on the next run even when unchanged)
//   filesystemtype, title, publisher
//                        the importer's texts, NULL when absent
//   appleiifilename, othermetadata
//                        the importer's lists as JSON arrays of texts, NULL when absent
//   display_name_case    the file name case-folded (sorting)
//   display_name_folded, title_folded, publisher_folded, othermetadata_folded
//                        case and diacritics folded (searching)
//   appleiifilename_folded
//                        case folded only (searching)
// PRAGMA user_version holds kSchemaVersion; a file with another version is rebuilt.
class DiskIndex {
public:
    static constexpr int kSchemaVersion = 1;

    // $XDG_CACHE_HOME/Quenby/DiskIndex.sqlite ($XDG_CACHE_HOME defaults to ~/.cache).
    static std::string DefaultPath();
    // The home folder.
    static std::string DefaultRoot();

    // Opens or creates the index (and its folder). Throws KXException on failure.
    explicit DiskIndex(const std::string& path);
    ~DiskIndex();

    struct Summary {
        unsigned images = 0;
        unsigned read = 0;
        unsigned removed = 0;
        std::vector<std::string> errors;
    };

    // Walks each folder without following folder links and without entering hidden folders;
    // reads the disk images that are new or changed, and drops the rows of images under
    // these folders that are no longer there. Errors in the walk are listed and passed over;
    // database failures throw KXException.
    Summary Update(const std::vector<std::string>& roots);

private:
    std::unique_ptr<SQLiteDatabase> mDatabase;
};
