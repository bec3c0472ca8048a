#include "JsonReader.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane_tool {

namespace {

// The library's code for a number that does not fit a double.
constexpr int k_NumberOverflow = 406;
// The library's messages quote what they last read, which can be long.
constexpr std::size_t k_MaxReasonBytes = 160;
// An object with more members than this finds a member name through an
// index instead of comparing it with every earlier one.
constexpr std::size_t k_MembersWithoutIndex = 8;

// `text` cut to at most `limit` bytes, not inside a UTF-8 sequence.
std::string shortened(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
    return text.substr(0, end) + "...";
}

// The library's message without its "[json.exception.parse_error.101] ".
std::string libraryReason(const Json::exception& error) {
    std::string text = error.what();
    const std::size_t prefix = text.find("] ");
    if (text.rfind("[json.exception.", 0) == 0 && prefix != std::string::npos) text.erase(0, prefix + 2);
    return shortened(text, k_MaxReasonBytes);
}

// Builds the element from the parser's events, as the library's own
// builder does, and keeps the path of the element being read so that a
// failure can name it.
class ElementBuilder : public nlohmann::json_sax<Json> {
public:
    bool null() override { return add(Json()); }
    bool boolean(bool value) override { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) override { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) override { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) override { return add(Json(value)); }
    bool string(Json::string_t& value) override { return add(Json(std::move(value))); }
    bool binary(Json::binary_t& value) override { return add(Json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(Json::string_t& name) override {
        Frame& frame = frames_.back();
        frame.key = std::move(name);
        frame.hasKey = true;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string&, const Json::exception& error) override {
        failedAt_ = position;
        reason_ = error.id == k_NumberOverflow ? "a number beyond the range of a double"
                                               : "the text is not JSON: " + libraryReason(error);
        return false;
    }

    // The path of the element being read (the document once it is read).
    std::string path() const {
        std::string out;
        for (const Frame& frame : frames_) {
            if (frame.container->is_array()) JsonPath::appendIndex(out, frame.count);
            else if (frame.hasKey) JsonPath::appendMember(out, frame.key);
        }
        return out.empty() ? JsonPath::documentText() : out;
    }
    // Why reading stopped, and the library's count of bytes read by then
    // (past the end of the text for a failure there).
    const std::string& reason() const { return reason_; }
    std::size_t failedAt() const { return failedAt_; }

    Json take() { return std::move(root_); }

private:
    using Members = Json::object_t::Container;

    struct Frame {
        explicit Frame(Json* open) : container(open) {}
        Json* container;
        std::size_t count = 0;  // elements read (an array's)
        std::string key;        // the member being read (an object's)
        bool hasKey = false;
        // An object's member names and their places, once it has many.
        std::unordered_map<std::string, std::size_t> places;
    };

    // The place of the member `frame.key` in `members`, or members.size()
    // when it is new; indexes the names once there are many.
    static std::size_t findMember(Frame& frame, const Members& members) {
        if (members.size() <= k_MembersWithoutIndex) {
            for (std::size_t i = 0; i < members.size(); ++i)
                if (members[i].first == frame.key) return i;
            return members.size();
        }
        if (frame.places.empty())
            for (std::size_t i = 0; i < members.size(); ++i) frame.places.emplace(members[i].first, i);
        const auto found = frame.places.emplace(frame.key, members.size());
        return found.first->second;
    }

    // Puts `element` where the next element goes; returns where it is. A
    // member named again replaces the earlier value in its place, as the
    // library's own builder does.
    Json* place(Json&& element) {
        if (frames_.empty()) {
            root_ = std::move(element);
            return &root_;
        }
        Frame& frame = frames_.back();
        if (frame.container->is_array()) {
            frame.container->push_back(std::move(element));
            return &frame.container->back();
        }
        Members& members = frame.container->get_ref<Json::object_t&>();
        const std::size_t at = findMember(frame, members);
        if (at == members.size()) {
            members.emplace_back(frame.key, std::move(element));
            return &members.back().second;
        }
        Json& slot = members[at].second;
        slot = std::move(element);
        return &slot;
    }
    void finished() {
        if (frames_.empty()) return;
        Frame& frame = frames_.back();
        if (frame.container->is_array()) ++frame.count;
        else frame.hasKey = false;
    }
    bool add(Json&& element) {
        place(std::move(element));
        finished();
        return true;
    }
    bool open(Json&& container) {
        if (frames_.size() >= kMaxJsonDepth) {
            reason_ = "arrays and objects nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        frames_.emplace_back(place(std::move(container)));
        return true;
    }
    bool close() {
        frames_.pop_back();
        finished();
        return true;
    }

    Json root_;
    // The open arrays and objects, outermost first. A container's place
    // stays put while it is open: only the innermost one grows.
    std::vector<Frame> frames_;
    std::string reason_;
    std::size_t failedAt_ = 0;
};

}  // namespace

Json parseJson(const std::string& text) {
    // The library reads a NUL byte as the end of the text: read up to it,
    // so that the refusal names where it stands.
    const std::size_t nul = text.find('\0');
    const auto end = text.begin() + static_cast<std::ptrdiff_t>(nul == std::string::npos ? text.size() : nul);
    ElementBuilder builder;
    const bool parsed = Json::sax_parse(text.begin(), end, &builder);
    if (nul != std::string::npos && (parsed || builder.failedAt() > nul))
        refuse(builder.path(), "a NUL byte at offset " + std::to_string(nul) + " (JSON text holds none)");
    if (!parsed) refuse(builder.path(), builder.reason());
    return builder.take();
}

}  // namespace corvane_tool
