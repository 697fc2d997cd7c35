#include "media/search/DiskSearchQuery.h"

#include "media/search/DiskIndexNames.h"
#include "media/search/SQLiteDatabase.h"
#include "media/search/TextFolding.h"

#include <cstdlib>
#include <filesystem>

const std::array<const char*, DiskSearchQuery::kFileSystemCount> DiskSearchQuery::kFileSystemValues = {
    kFileSystemDOS, kFileSystemProDos, kFileSystemPascal, kFileSystemCPM, kFileSystemCustom,
};

std::string DiskSearchQuery::DefaultIndexPath()
{
    std::filesystem::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
        cache = xdg;
    } else {
        const char* home = std::getenv("HOME");
        cache = std::filesystem::path(home && *home ? home : "/") / ".cache";
    }
    return (cache / "Quenby" / "DiskIndex.sqlite").string();
}

bool DiskSearchQuery::AllFileSystemsOff() const
{
    for (bool on : fileSystems)
        if (on)
            return false;
    return true;
}

std::string DiskSearchQuery::ContainsPattern(const std::string& text)
{
    std::string pattern = "%";
    for (char c : text) {
        switch (c) {
        case '*': pattern += '%'; break;
        case '?': pattern += '_'; break;
        case '%':
        case '_':
        case '\\':
            pattern += '\\';
            pattern += c;
            break;
        default: pattern += c;
        }
    }
    return pattern + "%";
}

std::optional<DiskSearchQuery::Statement> DiskSearchQuery::BuildStatement() const
{
    if (AllFileSystemsOff())
        return std::nullopt;
    Statement statement;
    std::string placeholders;
    for (unsigned i = 0; i < kFileSystemCount; ++i) {
        if (!fileSystems[i])
            continue;
        statement.parameters.push_back(kFileSystemValues[i]);
        placeholders += (placeholders.empty() ? "?" : ", ?") + std::to_string(statement.parameters.size());
    }
    statement.sql = "SELECT path, display_name, filesystemtype FROM disk_images WHERE filesystemtype IN (" +
                    placeholders + ")";
    if (!searchText.empty()) {
        statement.parameters.push_back(ContainsPattern(FoldCase(searchText)));
        std::string caseOnly = "?" + std::to_string(statement.parameters.size());
        statement.parameters.push_back(ContainsPattern(FoldCaseAndDiacritics(searchText)));
        std::string caseAndAccents = "?" + std::to_string(statement.parameters.size());
        // The lists match when any one of their texts does.
        statement.sql +=
            " AND (EXISTS (SELECT 1 FROM json_each(appleiifilename_folded) WHERE value LIKE " + caseOnly +
            " ESCAPE '\\') OR display_name_folded LIKE " + caseAndAccents + " ESCAPE '\\' OR title_folded LIKE " +
            caseAndAccents + " ESCAPE '\\' OR publisher_folded LIKE " + caseAndAccents +
            " ESCAPE '\\' OR EXISTS (SELECT 1 FROM json_each(othermetadata_folded) WHERE value LIKE " +
            caseAndAccents + " ESCAPE '\\'))";
    }
    statement.sql += sortColumn == SortColumn::DiskImage ? " ORDER BY display_name_case, filesystemtype"
                                                         : " ORDER BY filesystemtype, display_name_case";
    return statement;
}

std::vector<DiskSearchQuery::Result> DiskSearchQuery::Run(const std::string& indexPath) const
{
    std::optional<Statement> statement = BuildStatement();
    std::error_code error;
    if (!statement || !std::filesystem::exists(indexPath, error))
        return {};
    SQLiteDatabase database(indexPath, SQLiteDatabase::Mode::ReadOnly);
    SQLiteStatement query = database.Prepare(statement->sql);
    for (size_t i = 0; i < statement->parameters.size(); ++i)
        query.BindText(int(i + 1), statement->parameters[i]);
    std::vector<Result> results;
    while (query.Step())
        results.push_back({query.Blob(0), query.Text(1), query.Text(2)});
    return results;
}
