#include "platform/deviceports/serialized_text.h"

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

namespace tessel::deviceports {

namespace {

constexpr int kMaxDepth = 64;

struct Tag {
    std::string name;
    std::map<std::string, std::string> attributes;
    bool closing = false;
    bool empty = false; // <name/>
};

class Reader {
public:
    Reader(std::string_view text, std::string* error) : t_(text), error_(error) {}

    prim::Ref<prim::Value> document() {
        auto v = element(0);
        if (!v) return nullptr;
        skipSpace();
        if (p_ != t_.size()) return fail("text after the value");
        return v;
    }

private:
    prim::Ref<prim::Value> fail(const std::string& why) {
        if (error_ && error_->empty()) *error_ = why + " at offset " + std::to_string(p_);
        return nullptr;
    }
    void skipSpace() {
        while (p_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[p_]))) ++p_;
    }

    std::optional<Tag> tag() {
        skipSpace();
        if (p_ >= t_.size() || t_[p_] != '<') {
            fail("expected a tag");
            return std::nullopt;
        }
        ++p_;
        Tag out;
        if (p_ < t_.size() && t_[p_] == '/') {
            out.closing = true;
            ++p_;
        }
        while (p_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p_])) || t_[p_] == '_')) out.name += t_[p_++];
        if (out.name.empty()) {
            fail("tag without a name");
            return std::nullopt;
        }
        for (;;) {
            skipSpace();
            if (p_ >= t_.size()) {
                fail("unterminated tag");
                return std::nullopt;
            }
            if (t_[p_] == '>') {
                ++p_;
                return out;
            }
            if (t_[p_] == '/' && p_ + 1 < t_.size() && t_[p_ + 1] == '>' && !out.closing) {
                p_ += 2;
                out.empty = true;
                return out;
            }
            std::string key;
            while (p_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p_])) || t_[p_] == '_')) key += t_[p_++];
            skipSpace();
            if (key.empty() || p_ + 1 >= t_.size() || t_[p_] != '=') {
                fail("bad attribute");
                return std::nullopt;
            }
            ++p_;
            skipSpace();
            if (p_ >= t_.size() || t_[p_] != '"') {
                fail("unquoted attribute");
                return std::nullopt;
            }
            const size_t end = t_.find('"', p_ + 1);
            if (end == std::string_view::npos) {
                fail("unterminated attribute");
                return std::nullopt;
            }
            out.attributes[key] = std::string(t_.substr(p_ + 1, end - p_ - 1));
            p_ = end + 1;
        }
    }

    // Character data up to the next '<', entities decoded.
    std::optional<std::string> text() {
        const size_t end = t_.find('<', p_);
        if (end == std::string_view::npos) {
            fail("unterminated text");
            return std::nullopt;
        }
        std::string out;
        for (size_t i = p_; i < end; ++i) {
            if (t_[i] != '&') {
                out += t_[i];
                continue;
            }
            static const std::pair<const char*, char> kEntities[] = {
                {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool known = false;
            for (const auto& [entity, c] : kEntities) {
                const std::string_view e(entity);
                if (t_.substr(i, e.size()) == e) {
                    out += c;
                    i += e.size() - 1;
                    known = true;
                    break;
                }
            }
            if (!known) {
                p_ = i;
                fail("unknown entity");
                return std::nullopt;
            }
        }
        p_ = end;
        return out;
    }

    bool closes(const std::string& name) {
        auto t = tag();
        if (!t) return false;
        if (!t->closing || t->name != name) {
            fail("expected </" + name + ">");
            return false;
        }
        return true;
    }

    void remember(const Tag& t, const prim::Ref<prim::Value>& v) {
        auto it = t.attributes.find("ID");
        if (it != t.attributes.end()) ids_[it->second] = v;
    }

    prim::Ref<prim::Value> element(int depth) {
        if (depth > kMaxDepth) return fail("nested too deeply");
        auto t = tag();
        if (!t) return nullptr;
        if (t->closing) return fail("unexpected closing tag");
        if (auto ref = t->attributes.find("IDREF"); ref != t->attributes.end()) {
            auto it = ids_.find(ref->second);
            if (it == ids_.end()) return fail("unknown IDREF");
            if (!t->empty && !closes(t->name)) return nullptr;
            return it->second;
        }
        prim::Ref<prim::Value> v;
        if (t->name == "array" || t->name == "set") {
            auto a = prim::Array::make();
            if (!t->empty) {
                for (;;) {
                    skipSpace();
                    if (t_.substr(p_, 2) == "</") break;
                    auto item = element(depth + 1);
                    if (!item) return nullptr;
                    a->append(item);
                }
                if (!closes(t->name)) return nullptr;
            }
            // Known by its ID only once complete: a reference from inside
            // would make the value contain itself.
            remember(*t, a);
            return a;
        }
        if (t->name == "dict") {
            auto d = prim::Dictionary::make();
            if (!t->empty) {
                for (;;) {
                    skipSpace();
                    if (t_.substr(p_, 2) == "</") break;
                    auto k = tag();
                    if (!k) return nullptr;
                    if (k->closing || k->name != "key") return fail("expected <key>");
                    std::string key;
                    if (!k->empty) {
                        auto s = text();
                        if (!s || !closes("key")) return nullptr;
                        key = *s;
                    }
                    auto item = element(depth + 1);
                    if (!item) return nullptr;
                    d->set(key, item);
                }
                if (!closes("dict")) return nullptr;
            }
            remember(*t, d);
            return d;
        }
        if (t->name == "true" || t->name == "false") {
            if (!t->empty && !closes(t->name)) return nullptr;
            v = prim::Boolean::get(t->name == "true");
            remember(*t, v);
            return v;
        }
        std::string body;
        if (!t->empty) {
            auto s = text();
            if (!s || !closes(t->name)) return nullptr;
            body = *s;
        }
        if (t->name == "string" || t->name == "symbol") {
            v = prim::String::make(body);
        } else if (t->name == "integer") {
            const bool hex = body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
            const bool negative = !hex && !body.empty() && body[0] == '-';
            const size_t digits = hex ? 2 : negative ? 1 : 0;
            if (body.size() <= digits) return fail("empty integer");
            for (size_t i = digits; i < body.size(); ++i)
                if (hex ? !std::isxdigit(static_cast<unsigned char>(body[i]))
                        : !std::isdigit(static_cast<unsigned char>(body[i])))
                    return fail("bad integer");
            if (body.size() - digits > (hex ? 16u : 20u)) return fail("integer too long");
            errno = 0;
            if (negative) {
                const long long n = std::strtoll(body.c_str(), nullptr, 10);
                if (errno) return fail("integer out of range");
                v = prim::Number::fromInt(n);
            } else {
                const unsigned long long n = std::strtoull(body.c_str() + digits, nullptr, hex ? 16 : 10);
                if (errno) return fail("integer out of range");
                v = prim::Number::fromUInt(n);
            }
        } else if (t->name == "data") {
            // Base64 between the tags (white space allowed).
            std::string compact;
            for (char c : body)
                if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
            if (compact.size() % 4 != 0 || compact.size() > (size_t(1) << 30)) return fail("bad data");
            std::vector<uint8_t> bytes(compact.size() / 4 * 3);
            const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                          int(compact.size()));
            if (n < 0) return fail("bad data");
            size_t padding = 0;
            for (size_t i = compact.size(); i > 0 && compact[i - 1] == '=' && padding < 2; --i) ++padding;
            bytes.resize(size_t(n) - padding);
            v = prim::Data::make(bytes);
        } else {
            return fail("unknown element <" + t->name + ">");
        }
        remember(*t, v);
        return v;
    }

    std::string_view t_;
    size_t p_ = 0;
    std::string* error_;
    std::map<std::string, prim::Ref<prim::Value>> ids_;
};

std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

void write(const prim::Value& value, std::string& out, int& id) {
    const std::string attr = " ID=\"" + std::to_string(id++) + "\"";
    if (auto* a = dynamic_cast<const prim::Array*>(&value)) {
        out += "<array" + attr + ">";
        for (const auto& item : *a)
            if (item) write(*item, out, id);
        out += "</array>";
    } else if (auto* d = dynamic_cast<const prim::Dictionary*>(&value)) {
        out += "<dict" + attr + ">";
        for (const auto& e : *d) {
            auto key = prim::cast<prim::String>(e.key);
            if (!key || !e.value) continue;
            out += "<key>" + escaped(key->value()) + "</key>";
            write(*e.value, out, id);
        }
        out += "</dict>";
    } else if (auto* s = dynamic_cast<const prim::String*>(&value)) {
        out += "<string" + attr + ">" + escaped(s->value()) + "</string>";
    } else if (auto* n = dynamic_cast<const prim::Number*>(&value)) {
        char buf[40];
        if (n->kind() == prim::Number::Kind::Int && n->int64Value() < 0)
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(n->int64Value()));
        else
            std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(n->uint64Value()));
        out += "<integer size=\"64\"" + attr + ">" + buf + "</integer>";
    } else if (auto* b = dynamic_cast<const prim::Boolean*>(&value)) {
        out += b->value() ? "<true/>" : "<false/>";
    } else if (auto* data = dynamic_cast<const prim::Data*>(&value)) {
        const auto bytes = data->bytes();
        std::string b64((bytes.size() + 2) / 3 * 4 + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), bytes.data(), int(bytes.size()));
        b64.resize(size_t(n < 0 ? 0 : n));
        out += "<data" + attr + ">" + b64 + "</data>";
    } else {
        out += "<string" + attr + "></string>";
    }
}

} // namespace

prim::Ref<prim::Value> unserializeText(std::string_view text, std::string* error) {
    if (error) error->clear();
    std::string local;
    Reader reader(text, error ? error : &local);
    return reader.document();
}

std::string serializeText(const prim::Value& value) {
    std::string out;
    int id = 0;
    write(value, out, id);
    return out;
}

} // namespace tessel::deviceports
