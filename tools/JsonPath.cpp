/*
 * Builds the text that names an element and says what is wrong with it. A JsonPath is a chain of
 * steps linked to their parents, and text() turns the chain into a string only when refuse() needs
 * one. The static append functions write single steps, so a reader that tracks its position
 * without JsonPath objects produces the same spelling.
 */
#include "JsonPath.h"

#include <vector>

#include "ValueData.h"

namespace corvane_tool {

namespace {

constexpr std::size_t k_PreviewBytes = 40;

// A digit is allowed anywhere but first: "key2" is written as .key2, while "2key" becomes
// ["2key"]. An empty name is also bracketed, since a bare dot would not show it.
bool isShortIdentifier(const std::string& name) {
    if (name.empty() || name.size() > k_PreviewBytes) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string JsonPath::text() const {
    std::vector<const JsonPath*> steps;
    // Links lead from the last step to the root, so the steps are collected backwards and written
    // in reverse. For buckets[2].name the list holds name, 2, buckets. The root has no parent and
    // adds nothing.
    for (const JsonPath* step = this; step->parent_ != nullptr; step = step->parent_) steps.push_back(step);
    if (steps.empty()) return documentText();
    std::string out;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if ((*step)->member_ != nullptr) appendMember(out, (*step)->member_);
        else appendIndex(out, (*step)->index_);
    }
    return out;
}

void JsonPath::appendMember(std::string& out, const std::string& name) {
    if (isShortIdentifier(name)) {
        if (!out.empty()) out += '.';
        out += name;
    } else {
        out += "[" + previewText(name) + "]";
    }
}

void JsonPath::appendIndex(std::string& out, std::size_t position) { out += "[" + std::to_string(position) + "]"; }

const char* JsonPath::documentText() { return "the document"; }

std::string previewText(const std::string& bytes) {
    // The limit counts raw bytes before quoting, so 40 bytes are still quoted and 41 are not;
    // escapes can make the result longer than 40.
    if (bytes.size() > k_PreviewBytes) return "a string of " + std::to_string(bytes.size()) + " bytes";
    // The replace handler puts U+FFFD in place of invalid UTF-8. The default handler would throw
    // here, and the message being built would be lost.
    return Json(bytes).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe(const Json& element) {
    switch (element.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return element.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return element.dump();
    case Json::value_t::string: return previewText(element.get_ref<const std::string&>());
    case Json::value_t::array: return "an array (" + counted(element.size(), "element", "elements") + ")";
    case Json::value_t::object: return "an object (" + counted(element.size(), "member", "members") + ")";
    default: return "a value that JSON text does not hold";
    }
}

const Json& requiredMember(const Json& object, const char* name, const JsonPath& at) {
    const auto found = object.find(name);
    if (found == object.end()) refuse(at, std::string("the member \"") + name + "\" is missing");
    // The reference points into `object` and is valid only as long as that element is.
    return *found;
}

void refuse(const std::string& where, const std::string& reason) { throw ValueError(where + ": " + reason); }

void refuse(const JsonPath& at, const std::string& reason) { refuse(at.text(), reason); }

}  // namespace corvane_tool
