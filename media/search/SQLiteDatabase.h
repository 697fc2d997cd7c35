#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

class SQLiteStatement;

// A connection to an SQLite database. Values only ever reach SQL through bound
// parameters; the statement texts are this program's own. Failures throw
// KXException("SQLite", result code, message).
class SQLiteDatabase {
public:
    enum class Mode { ReadOnly, ReadWriteCreate };

    SQLiteDatabase(const std::string& path, Mode mode);
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // Statements without parameters or results (schema, transactions).
    void Execute(const char* sql);
    SQLiteStatement Prepare(const std::string& sql);
    sqlite3* Handle() const { return mDatabase; }

    [[noreturn]] void Fail(int result) const;

private:
    sqlite3* mDatabase = nullptr;
};

class SQLiteStatement {
public:
    SQLiteStatement(const SQLiteDatabase& database, sqlite3_stmt* statement);
    ~SQLiteStatement();
    SQLiteStatement(SQLiteStatement&& other) noexcept;
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    // Parameters are numbered from 1.
    void BindText(int index, std::string_view text);
    void BindBlob(int index, std::string_view bytes);
    void BindInt(int index, int64_t value);
    void BindNull(int index);
    // True while a row is ready; false when done.
    bool Step();
    void Reset();

    bool IsNull(int column) const;
    std::string Text(int column) const;
    std::string Blob(int column) const;
    int64_t Int(int column) const;

private:
    const SQLiteDatabase* mDatabase;
    sqlite3_stmt* mStatement;
};
