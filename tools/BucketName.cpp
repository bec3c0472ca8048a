/*
 * Builds a name's normal form in one left-to-right pass over its components, and tests a name by
 * comparing it with that result.
 */
#include "BucketName.h"

#include "ValueData.h"

namespace corvane_tool {

std::u16string normalBucketName(const std::u16string& name) {
    if (name.empty()) throw ValueError("a bucket name must not be empty (the root is \"/\")");
    std::u16string out;
    std::size_t at = 0;
    while (at < name.size()) {
        const std::size_t slash = name.find(u'/', at);
        const std::size_t end = slash == std::u16string::npos ? name.size() : slash;
        const std::u16string component = name.substr(at, end - at);
        // A non-empty out starts with a slash, so rfind finds one: "/a/c" is cut to "/a", and "/a"
        // to empty.
        if (component == u"..")
            out.erase(out.empty() ? 0 : out.rfind(u'/'));  // the parent; the root has none
        else if (!component.empty() && component != u".")
            out += u'/' + component;
        at = end + 1;
    }
    return out.empty() ? u"/" : out;
}

bool isNormalBucketName(const std::u16string& name) { return !name.empty() && normalBucketName(name) == name; }

}  // namespace corvane_tool
