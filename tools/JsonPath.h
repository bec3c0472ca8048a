// JsonPath: where an element sits in a JSON document, as the tool's
// messages name it: buckets[2].values[0].value[5], or "the document" for the
// document itself. A path refers to the path it extends, so building one
// costs nothing until it is printed; it must not outlive that path (pass
// paths down as arguments, built in the call).
//
// Also the pieces every message about a document is made of: describe()
// names an element by its type, with the text of a number or a short
// string, never its whole contents; refuse() throws the ValueError
// "<path>: <reason>"; requiredMember() refuses a missing member.
//
// Paths are plain values; every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane_tool {

// Members keep the order they are written in, so that an export reads as
// the tool writes it.
using Json = nlohmann::ordered_json;

class JsonPath {
public:
    // The document itself.
    JsonPath() = default;

    JsonPath member(const char* name) const { return JsonPath(this, name, 0); }
    JsonPath index(std::size_t position) const { return JsonPath(this, nullptr, position); }

    std::string text() const;

    // One step of a path's text: ".name" (no "." first), a name that is no
    // short identifier as ["..."], and "[index]".
    static void appendMember(std::string& out, const std::string& name);
    static void appendIndex(std::string& out, std::size_t position);
    // The text of a path made of nothing: "the document".
    static const char* documentText();

private:
    JsonPath(const JsonPath* parent, const char* member, std::size_t position)
        : parent_(parent), member_(member), index_(position) {}

    const JsonPath* parent_ = nullptr;
    const char* member_ = nullptr;  // null for an index step
    std::size_t index_ = 0;
};

// "null", "true", a number as written, a string of up to 40 bytes in
// quotes (a longer one as "a string of N bytes"), "an array (N elements)",
// "an object (N members)".
std::string describe(const Json& element);

// The quoted text of `bytes` when it is at most 40 bytes long, else "a
// string of N bytes".
std::string previewText(const std::string& bytes);

// The member `name` of the object `object` at `at`; refused when there is
// none. Requires: object.is_object().
const Json& requiredMember(const Json& object, const char* name, const JsonPath& at);

// Throws ValueError("<where>: <reason>"), `where` a path's text.
[[noreturn]] void refuse(const std::string& where, const std::string& reason);
[[noreturn]] void refuse(const JsonPath& at, const std::string& reason);

}  // namespace corvane_tool
