// SqliteStore: the SQLite peer. One table (name TEXT PRIMARY KEY, data BLOB)
// with one row per bucket, durable commits with synchronous=FULL in either
// WAL or rollback-journal mode. Owns its connection and prepared
// statements; failures throw std::runtime_error. Not thread-safe.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class SqliteStore {
public:
    enum Journal { kWal, kRollback };

    // Opens (creating) "store.db" in `folder`. `cacheKB` > 0 limits the page
    // cache; 0 keeps SQLite's default.
    SqliteStore(const std::string& folder, Journal journal, int cacheKB = 0);
    ~SqliteStore();
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // One transaction writing row `names[i]` = `rows[i]` for every i.
    void commit(const std::vector<std::string>& names, const std::vector<std::vector<uint8_t>>& rows);
    // Copies the row of `name` into `out`; false when there is none.
    bool get(const std::string& name, std::vector<uint8_t>& out);

private:
    void exec(const char* sql);
    void fail(const char* what);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* put_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
};

}  // namespace bench
