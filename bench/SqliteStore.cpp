/*
 * Keeps named blobs in a one-table SQLite database, as a peer to measure against. The constructor
 * sets up the connection and compiles one insert and one select, which commit and get then bind,
 * step and reset on each call. Both share that state, so calls on one object must not overlap. A
 * failed open, prepare, exec or step throws through fail.
 */
#include "SqliteStore.h"

#include <stdexcept>

namespace bench {

SqliteStore::SqliteStore(const std::string& folder, Journal journal, int cacheKB) {
    const std::string path = folder + "store.db";
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) fail("open");
    exec(journal == kWal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    exec("PRAGMA synchronous=FULL");
    // A negative cache_size counts KiB instead of pages, so 16 becomes -16; zero keeps SQLite's
    // default.
    if (cacheKB > 0) exec(("PRAGMA cache_size=-" + std::to_string(cacheKB)).c_str());
    exec("CREATE TABLE IF NOT EXISTS buckets (name TEXT PRIMARY KEY, data BLOB)");
    if (sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO buckets (name, data) VALUES (?1, ?2)", -1, &put_,
                           nullptr) != SQLITE_OK)
        fail("prepare insert");
    if (sqlite3_prepare_v2(db_, "SELECT data FROM buckets WHERE name = ?1", -1, &select_, nullptr) != SQLITE_OK)
        fail("prepare select");
}

SqliteStore::~SqliteStore() {
    // Statements go first: sqlite3_close refuses to close a connection that still has some.
    sqlite3_finalize(put_);
    sqlite3_finalize(select_);
    sqlite3_close(db_);
}

void SqliteStore::fail(const char* what) {
    throw std::runtime_error(std::string("sqlite ") + what + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory"));
}

void SqliteStore::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
}

void SqliteStore::commit(const std::vector<std::string>& names, const std::vector<std::vector<uint8_t>>& rows) {
    exec("BEGIN");
    for (size_t i = 0; i < names.size(); ++i) {
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so the caller's strings and
        // rows must stay unchanged until the step.
        sqlite3_bind_text(put_, 1, names[i].data(), static_cast<int>(names[i].size()), SQLITE_STATIC);
        sqlite3_bind_blob(put_, 2, rows[i].data(), static_cast<int>(rows[i].size()), SQLITE_STATIC);
        if (sqlite3_step(put_) != SQLITE_DONE) fail("insert");
        sqlite3_reset(put_);
    }
    exec("COMMIT");
}

bool SqliteStore::get(const std::string& name, std::vector<uint8_t>& out) {
    sqlite3_bind_text(select_, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    const int step = sqlite3_step(select_);
    bool found = false;
    if (step == SQLITE_ROW) {
        const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(select_, 0));
        // Copied before the reset below, which ends the life of the column's memory. When no row
        // matches, `out` keeps its old content.
        out.assign(bytes, bytes + sqlite3_column_bytes(select_, 0));
        found = true;
    } else if (step != SQLITE_DONE) {
        fail("select");
    }
    sqlite3_reset(select_);
    return found;
}

}  // namespace bench
