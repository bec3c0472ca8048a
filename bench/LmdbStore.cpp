/*
 * Stores rows as key-value pairs in LMDB, with one write transaction per commit() and one recycled
 * read transaction for get(). The constructor opens the environment and the database handle both
 * use. Failed LMDB calls there and in the two methods throw through check().
 */
#include "LmdbStore.h"

#include <stdexcept>

namespace bench {

void LmdbStore::check(int rc, const char* what) {
    if (rc != MDB_SUCCESS) throw std::runtime_error(std::string("lmdb ") + what + ": " + mdb_strerror(rc));
}

LmdbStore::LmdbStore(const std::string& folder) {
    check(mdb_env_create(&env_), "env_create");
    // 1 GiB is the upper limit of the database; puts beyond it fail.
    check(mdb_env_set_mapsize(env_, size_t{1} << 30), "set_mapsize");
    check(mdb_env_open(env_, folder.c_str(), 0, 0644), "env_open");
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(env_, nullptr, 0, &txn), "txn_begin");
    check(mdb_dbi_open(txn, nullptr, 0, &dbi_), "dbi_open");
    // Committing makes the handle usable in later transactions.
    check(mdb_txn_commit(txn), "txn_commit");
}

LmdbStore::~LmdbStore() {
    // Transactions must end before their environment is closed.
    if (reader_ != nullptr) mdb_txn_abort(reader_);
    mdb_env_close(env_);
}

void LmdbStore::commit(const std::vector<std::string>& names, const std::vector<std::vector<uint8_t>>& rows) {
    MDB_txn* txn = nullptr;
    check(mdb_txn_begin(env_, nullptr, 0, &txn), "txn_begin");
    for (size_t i = 0; i < names.size(); ++i) {
        // LMDB's struct takes non-const pointers, but the put only reads from them.
        MDB_val key{names[i].size(), const_cast<char*>(names[i].data())};
        MDB_val data{rows[i].size(), const_cast<uint8_t*>(rows[i].data())};
        const int rc = mdb_put(txn, dbi_, &key, &data, 0);
        // Aborted before check() throws, since an open write transaction would block the next one.
        if (rc != MDB_SUCCESS) mdb_txn_abort(txn);
        check(rc, "put");
    }
    check(mdb_txn_commit(txn), "txn_commit");
}

bool LmdbStore::get(const std::string& name, std::vector<uint8_t>& out) {
    // A read-only transaction per lookup, recycled with reset/renew as LMDB
    // recommends for frequent readers.
    if (reader_ == nullptr)
        check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &reader_), "txn_begin");
    else
        check(mdb_txn_renew(reader_), "txn_renew");
    MDB_val key{name.size(), const_cast<char*>(name.data())};
    MDB_val data{0, nullptr};
    const int rc = mdb_get(reader_, dbi_, &key, &data);
    if (rc == MDB_SUCCESS) {
        const auto* bytes = static_cast<const uint8_t*>(data.mv_data);
        // Copied before the reset, because the pointer is valid only while the transaction lasts.
        out.assign(bytes, bytes + data.mv_size);
    }
    // Runs on every result, so the reader is ready for renewal and holds no old snapshot.
    mdb_txn_reset(reader_);
    if (rc == MDB_NOTFOUND) return false;
    check(rc, "get");
    return true;
}

}  // namespace bench
