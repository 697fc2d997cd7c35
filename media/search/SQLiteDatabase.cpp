#include "media/search/SQLiteDatabase.h"

#include "core/KXException.h"

#include <sqlite3.h>

SQLiteDatabase::SQLiteDatabase(const std::string& path, Mode mode)
{
    int flags = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    int result = sqlite3_open_v2(path.c_str(), &mDatabase, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK) {
        std::string message = mDatabase ? sqlite3_errmsg(mDatabase) : sqlite3_errstr(result);
        sqlite3_close(mDatabase);
        mDatabase = nullptr;
        throw KXException("SQLite", result, message);
    }
    // The indexer and a search may meet; each waits for the other's short commits.
    sqlite3_busy_timeout(mDatabase, 10000);
}

SQLiteDatabase::~SQLiteDatabase()
{
    sqlite3_close(mDatabase);
}

void SQLiteDatabase::Fail(int result) const
{
    throw KXException("SQLite", result, sqlite3_errmsg(mDatabase));
}

void SQLiteDatabase::Execute(const char* sql)
{
    int result = sqlite3_exec(mDatabase, sql, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        Fail(result);
}

SQLiteStatement SQLiteDatabase::Prepare(const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(mDatabase, sql.c_str(), int(sql.size()), &statement, nullptr);
    if (result != SQLITE_OK)
        Fail(result);
    return SQLiteStatement(*this, statement);
}

SQLiteStatement::SQLiteStatement(const SQLiteDatabase& database, sqlite3_stmt* statement)
    : mDatabase(&database), mStatement(statement)
{
}

SQLiteStatement::SQLiteStatement(SQLiteStatement&& other) noexcept
    : mDatabase(other.mDatabase), mStatement(other.mStatement)
{
    other.mStatement = nullptr;
}

SQLiteStatement::~SQLiteStatement()
{
    sqlite3_finalize(mStatement);
}

void SQLiteStatement::BindText(int index, std::string_view text)
{
    if (int result = sqlite3_bind_text(mStatement, index, text.data(), int(text.size()), SQLITE_TRANSIENT))
        mDatabase->Fail(result);
}

void SQLiteStatement::BindBlob(int index, std::string_view bytes)
{
    if (int result = sqlite3_bind_blob(mStatement, index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT))
        mDatabase->Fail(result);
}

void SQLiteStatement::BindInt(int index, int64_t value)
{
    if (int result = sqlite3_bind_int64(mStatement, index, value))
        mDatabase->Fail(result);
}

void SQLiteStatement::BindNull(int index)
{
    if (int result = sqlite3_bind_null(mStatement, index))
        mDatabase->Fail(result);
}

bool SQLiteStatement::Step()
{
    int result = sqlite3_step(mStatement);
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    mDatabase->Fail(result);
}

void SQLiteStatement::Reset()
{
    sqlite3_reset(mStatement);
    sqlite3_clear_bindings(mStatement);
}

bool SQLiteStatement::IsNull(int column) const
{
    return sqlite3_column_type(mStatement, column) == SQLITE_NULL;
}

std::string SQLiteStatement::Text(int column) const
{
    const unsigned char* text = sqlite3_column_text(mStatement, column);
    return text ? std::string(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(mStatement, column)))
                : std::string();
}

std::string SQLiteStatement::Blob(int column) const
{
    const void* bytes = sqlite3_column_blob(mStatement, column);
    return bytes ? std::string(static_cast<const char*>(bytes), size_t(sqlite3_column_bytes(mStatement, column)))
                 : std::string();
}

int64_t SQLiteStatement::Int(int column) const
{
    return sqlite3_column_int64(mStatement, column);
}
