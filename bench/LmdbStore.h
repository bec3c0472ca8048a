// LmdbStore: the LMDB peer. One environment in a folder, its unnamed
// database, one key (the bucket name) per bucket, default durable settings
// (no MDB_NOSYNC or MDB_NOMETASYNC). Owns the environment and a reusable read
// transaction; failures throw std::runtime_error. Not thread-safe.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class LmdbStore {
public:
    explicit LmdbStore(const std::string& folder);
    ~LmdbStore();
    LmdbStore(const LmdbStore&) = delete;
    LmdbStore& operator=(const LmdbStore&) = delete;

    void commit(const std::vector<std::string>& names, const std::vector<std::vector<uint8_t>>& rows);
    // Copies the value of `name` into `out`; false when there is none.
    bool get(const std::string& name, std::vector<uint8_t>& out);

private:
    static void check(int rc, const char* what);

    MDB_env* env_ = nullptr;
    MDB_dbi dbi_ = 0;
    MDB_txn* reader_ = nullptr;
};

}  // namespace bench
