// The JSON document of `export` and `import`, and the bucket form that
// `get --json` prints:
//
//   {"format": "corvane-export", "version": 1,
//    "buckets": [{"name": "/a", "values": [{"key": ..., "type": ..., "value": ...}]}]}
//
// Every pair of a bucket is written, child references (the kDIGEST values
// keyed by a child's full name) included, so that a round trip restores the
// buckets exactly. The forms of names, keys and values are those of
// ValueJson.h.
//
// Stateless; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "BucketData.h"
#include "ValueJson.h"

namespace corvane_tool {

Json bucketToJson(const BucketData& bucket);
Json documentToJson(const std::vector<BucketData>& buckets);

// The buckets of a document. Throws ValueError, naming the element at
// fault by its path (ValueJson.h), for anything that is not a document of
// this form: a missing member, an element of the wrong type, a bucket name
// not in normal form (BucketName.h), an empty key, a value that does not
// fit its type.
std::vector<BucketData> documentFromJson(const Json& document);

// The buckets of a document's text: parseJson (JsonReader.h), then
// documentFromJson. The import's whole reading of its input; throws
// ValueError for every fault of the text, std::bad_alloc when memory runs
// out, nothing else.
std::vector<BucketData> parseDocument(const std::string& text);

}  // namespace corvane_tool
