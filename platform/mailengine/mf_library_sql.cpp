#include "platform/mailengine/mf_library_sql.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace tessel::mail::sql {

Statement::Statement(sqlite3* db, const std::string& text) {
    if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, const Bind& value) {
    if (!stmt_) return *this;
    if (auto* i = std::get_if<int64_t>(&value)) {
        sqlite3_bind_int64(stmt_, index, *i);
    } else if (auto* s = std::get_if<std::string>(&value)) {
        sqlite3_bind_text(stmt_, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else if (auto* b = std::get_if<std::vector<uint8_t>>(&value)) {
        sqlite3_bind_blob(stmt_, index, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(stmt_, index);
    }
    return *this;
}

Statement& Statement::bindAll(const std::vector<Bind>& values, int first) {
    for (size_t i = 0; i < values.size(); ++i) bind(first + static_cast<int>(i), values[i]);
    return *this;
}

Statement& Statement::bindBorrowedText(int index, const std::string* text) {
    if (!stmt_) return *this;
    if (text) sqlite3_bind_text(stmt_, index, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
    else sqlite3_bind_null(stmt_, index);
    return *this;
}

int Statement::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

void Statement::reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int64_t Statement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string Statement::text(int col) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}

std::vector<uint8_t> Statement::blob(int col) const {
    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
    return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(stmt_, col)) : std::vector<uint8_t>();
}

bool Statement::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

namespace {

std::optional<int64_t> parseInt(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// A JSON array of the integers of a comma-separated list; bad items skipped.
std::string jsonIntegers(std::string_view list) {
    std::string json = "[";
    bool first = true;
    while (!list.empty()) {
        auto comma = list.find(',');
        auto item = list.substr(0, comma);
        if (auto v = parseInt(item)) {
            json += (first ? "" : ",") + std::to_string(*v);
            first = false;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return json + "]";
}

std::string escapeLike(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Unicode characters of UTF-8 text (continuation bytes not counted).
size_t characterCount(std::string_view s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }));
}

// The text as one FTS5 string: in quotes, its own quotes doubled, so that
// nothing in it is read as query syntax.
std::string indexString(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"') out.push_back('"');
        out.push_back(ch);
    }
    out.push_back('"');
    return out;
}

// Whether the trigram index holds every message whose field text
// comparison (textMatch) matches `e`: each compares with `e` as a whole,
// so a match holds `e` itself, up to the ASCII case that LIKE and NOCASE
// fold and the index folds too. The index finds text of three characters
// and more; text that is not valid UTF-8, or holds a NUL (where SQLite's
// LIKE stops reading), is compared in place only.
bool indexHolds(const std::string& e) {
    return characterCount(e) >= 3 && e.find('\0') == std::string::npos &&
           g_utf8_validate(e.data(), static_cast<gssize>(e.size()), nullptr);
}

// Opens the test of `e` in `column` of the free-text index (subject or
// addresses): the messages the index finds it in, which the exact test
// that follows (closed by closeIndexed) then narrows. Answers whether it
// wrote anything.
bool openIndexed(const char* column, const MFMessageCriterion& c, TextTests text, std::string& out,
                 std::vector<Bind>& binds) {
    if (text != TextTests::ThroughIndex || !indexHolds(c.expression())) return false;
    out += "(m.ROWID IN (SELECT rowid FROM message_text WHERE message_text MATCH ?) AND ";
    binds.emplace_back(std::string(column) + " : " + indexString(c.expression()));
    return true;
}

void closeIndexed(bool opened, std::string& out) {
    if (opened) out += ")";
}

// A text comparison of `column` by the qualifier.
void textMatch(const std::string& column, const MFMessageCriterion& c, std::string& out, std::vector<Bind>& binds) {
    const std::string& e = c.expression();
    switch (c.qualifier()) {
    case kMFCriterionQualifierIsEqualTo:
        out += column + " = ? COLLATE NOCASE";
        binds.emplace_back(e);
        return;
    case kMFCriterionQualifierBeginsWith:
        out += column + " LIKE ? ESCAPE '\\'";
        binds.emplace_back(escapeLike(e) + "%");
        return;
    case kMFCriterionQualifierEndsWith:
        out += column + " LIKE ? ESCAPE '\\'";
        binds.emplace_back("%" + escapeLike(e));
        return;
    default:
        out += column + " LIKE ? ESCAPE '\\'";
        binds.emplace_back("%" + escapeLike(e) + "%");
        return;
    }
}

// A whole number, or seconds written with a fraction ("%f"): the whole
// seconds a comparison with the integer column needs, by the qualifier.
std::optional<int64_t> parseSeconds(std::string_view s, int qualifier) {
    if (auto v = parseInt(s)) return v;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    double d = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(d) || std::fabs(d) > 9e15) return std::nullopt;
    // n < d and n >= d hold for the same integers as n < ceil(d) and
    // n >= ceil(d); n > d as n > floor(d). Equality needs a whole number.
    switch (qualifier) {
    case kMFCriterionQualifierIsLessThan:
    case kMFCriterionQualifierIsGreaterThanOrEqual:
        return static_cast<int64_t>(std::ceil(d));
    case kMFCriterionQualifierIsGreaterThan:
        return static_cast<int64_t>(std::floor(d));
    default:
        if (d != std::floor(d)) return std::nullopt;
        return static_cast<int64_t>(d);
    }
}

void numberMatch(const std::string& column, const MFMessageCriterion& c, std::string& out, std::vector<Bind>& binds) {
    auto v = parseSeconds(c.expression(), c.qualifier());
    if (!v) {
        out += "0";
        return;
    }
    const char* op = c.qualifier() == kMFCriterionQualifierIsLessThan               ? " < ?"
                     : c.qualifier() == kMFCriterionQualifierIsGreaterThan          ? " > ?"
                     : c.qualifier() == kMFCriterionQualifierIsGreaterThanOrEqual   ? " >= ?"
                                                                                    : " = ?";
    out += column + op;
    binds.emplace_back(*v);
}

std::string caseFolded(const char* text, size_t size) {
    if (!g_utf8_validate(text, static_cast<gssize>(size), nullptr)) return std::string(text, size);
    char* folded = g_utf8_casefold(text, static_cast<gssize>(size));
    std::string out(folded);
    g_free(folded);
    return out;
}

void caseFoldFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (!text) {
        sqlite3_result_null(context);
        return;
    }
    std::string folded = caseFolded(text, static_cast<size_t>(sqlite3_value_bytes(argv[0])));
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

// Free text in the subject, the addresses or the body (message_text). The
// trigram index answers text of three characters and more; shorter text is
// looked for by a scan of the same columns, both sides with their Unicode
// case folded as the trigram index folds it. The text stays a value: one
// FTS5 string (its quotes doubled), or the folded text that instr() looks
// for, so operators, quotes and apostrophes in it are searched for.
void freeTextMatch(const MFMessageCriterion& c, std::string& out, std::vector<Bind>& binds) {
    const std::string& e = c.expression();
    if (e.empty()) {
        out += "1";
        return;
    }
    if (characterCount(e) >= 3) {
        out += "m.ROWID IN (SELECT rowid FROM message_text WHERE message_text MATCH ?)";
        binds.emplace_back(indexString(e));
        return;
    }
    std::string folded = caseFolded(e.data(), e.size());
    out += "m.ROWID IN (SELECT rowid FROM message_text WHERE instr(mf_casefold(subject), ?) > 0 "
           "OR instr(mf_casefold(addresses), ?) > 0 OR instr(mf_casefold(body), ?) > 0)";
    binds.emplace_back(folded);
    binds.emplace_back(folded);
    binds.emplace_back(std::move(folded));
}

std::string lowercased(const std::string& s) {
    std::string out;
    for (char ch : s) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    return out;
}

// Criteria that compare text of the message's fields through textMatch().
bool isTextCriterion(const MFMessageCriterion& c) {
    switch (c.criterionType()) {
    case kMFCriterionTypeHeader: {
        const std::string id = lowercased(c.criterionIdentifier());
        return id == "subject" || id == "from" || id == "to" || id == "cc";
    }
    case kMFCriterionTypeSubject:
    case kMFCriterionTypeFrom:
    case kMFCriterionTypeTo:
    case kMFCriterionTypeCc:
    case kMFCriterionTypeAnyRecipient:
    case kMFCriterionTypeAnyAddress:
        return true;
    default:
        return false;
    }
}

void subjectMatch(const MFMessageCriterion& c, TextTests text, std::string& out, std::vector<Bind>& binds) {
    const bool indexed = openIndexed("subject", c, text, out, binds);
    textMatch("m.subject", c, out, binds);
    closeIndexed(indexed, out);
}

// An address column or its name column holds the text.
void addressMatch(const char* address, const char* name, const MFMessageCriterion& c, std::string& out,
                  std::vector<Bind>& binds) {
    out += "(";
    textMatch(address, c, out, binds);
    out += " OR ";
    textMatch(name, c, out, binds);
    out += ")";
}

// The sender's address or name (the index keeps both among the addresses).
void senderMatch(const MFMessageCriterion& c, TextTests text, std::string& out, std::vector<Bind>& binds) {
    const bool indexed = openIndexed("addresses", c, text, out, binds);
    addressMatch("m.sender", "m.sender_name", c, out, binds);
    closeIndexed(indexed, out);
}

// A recipient's address or name, of the kind (0: any).
void recipientMatch(int kind, const MFMessageCriterion& c, TextTests text, std::string& out, std::vector<Bind>& binds) {
    const bool indexed = openIndexed("addresses", c, text, out, binds);
    out += "EXISTS(SELECT 1 FROM recipients r WHERE r.message = m.ROWID";
    if (kind) out += " AND r.kind = " + std::to_string(kind);
    out += " AND ";
    addressMatch("r.address", "r.name", c, out, binds);
    out += ")";
    closeIndexed(indexed, out);
}

// An and-compound that names its messages by their IDs: its few rows are
// tested in place.
bool namesMessagesByID(const MFMessageCriterion& c) {
    return c.allCriteriaMustBeSatisfied() &&
           std::any_of(c.criteria().begin(), c.criteria().end(),
                       [](const auto& sub) { return sub && sub->criterionType() == kMFCriterionTypeLibraryID; });
}

std::optional<uint64_t> flagBit(const std::string& key) {
    if (key == MessageIsServerSearchResult) return kMFMessageFlagServerSearchResult;
    MFFlagsDictionary d{{key, true}};
    uint64_t bit = MFMessageFlagsByApplyingDictionary(0, d);
    if (bit == 0) return std::nullopt;
    return bit;
}

} // namespace

bool criterionIsLedByTextIndex(const MFMessageCriterion& c, int depth) {
    if (depth > kMaxCriterionDepth) return false; // compiles to "0"
    switch (c.criterionType()) {
    case kMFCriterionTypeCompound:
        // Only an and-compound: each match passes every one of its tests.
        if (!c.allCriteriaMustBeSatisfied() || namesMessagesByID(c)) return false;
        return std::any_of(c.criteria().begin(), c.criteria().end(),
                           [&](const auto& sub) { return sub && criterionIsLedByTextIndex(*sub, depth + 1); });
    case kMFCriterionTypeFreeText:
        return characterCount(c.expression()) >= 3; // what freeTextMatch() asks the index
    default:
        return c.qualifier() != kMFCriterionQualifierDoesNotContain && isTextCriterion(c) && indexHolds(c.expression());
    }
}

bool criterionReadsFlags(const MFMessageCriterion& c, int depth) {
    if (depth > kMaxCriterionDepth) return false; // compiles to "0"
    switch (c.criterionType()) {
    case kMFCriterionTypeCompound:
    case kMFCriterionTypeNot:
        return std::any_of(c.criteria().begin(), c.criteria().end(),
                           [&](const auto& sub) { return sub && criterionReadsFlags(*sub, depth + 1); });
    case kMFCriterionTypeFlag:
    case kMFCriterionTypeVIPSender:
        return true;
    default:
        return false;
    }
}

std::optional<int64_t> soleMailboxOfCriterion(const MFMessageCriterion& c,
                                              const std::function<std::optional<uint32_t>(const std::string&)>& mailboxIDForURL) {
    switch (c.criterionType()) {
    case kMFCriterionTypeMailboxID:
        // What numberMatch() compiles to "m.mailbox = ?".
        if (c.qualifier() == kMFCriterionQualifierIsLessThan || c.qualifier() == kMFCriterionQualifierIsGreaterThan ||
            c.qualifier() == kMFCriterionQualifierIsGreaterThanOrEqual)
            return std::nullopt;
        return parseInt(c.expression());
    case kMFCriterionTypeMailbox: {
        auto id = mailboxIDForURL ? mailboxIDForURL(c.expression()) : std::nullopt;
        if (!id) return std::nullopt;
        return static_cast<int64_t>(*id);
    }
    default:
        return std::nullopt;
    }
}

void compileCriterion(const MFMessageCriterion& c, std::string& out, std::vector<Bind>& binds,
                      const std::function<std::optional<uint32_t>(const std::string&)>& mailboxIDForURL,
                      RelatedTests related, TextTests text, int depth) {
    if (depth > kMaxCriterionDepth) {
        out += "0";
        return;
    }
    if (c.qualifier() == kMFCriterionQualifierDoesNotContain && isTextCriterion(c)) {
        // A sender's address or name, any recipient: the message does not
        // contain the text when none of them does (a field without a value
        // holds nothing).
        out += "NOT COALESCE((";
        compileCriterion(MFMessageCriterion(c.criterionType(), kMFCriterionQualifierContains, c.expression(),
                                            c.criterionIdentifier()),
                         out, binds, mailboxIDForURL, related, text, depth);
        out += "), 0)";
        return;
    }
    switch (c.criterionType()) {
    case kMFCriterionTypeCompound: {
        if (c.criteria().empty()) {
            out += c.allCriteriaMustBeSatisfied() ? "1" : "0";
            return;
        }
        if (namesMessagesByID(c)) text = TextTests::InPlace;
        out += "(";
        for (size_t i = 0; i < c.criteria().size(); ++i) {
            if (i) out += c.allCriteriaMustBeSatisfied() ? " AND " : " OR ";
            out += "(";
            compileCriterion(*c.criteria()[i], out, binds, mailboxIDForURL, related, text, depth + 1);
            out += ")";
        }
        out += ")";
        return;
    }
    case kMFCriterionTypeNot:
        if (c.criteria().size() != 1) {
            out += "0";
            return;
        }
        out += "NOT (";
        compileCriterion(*c.criteria()[0], out, binds, mailboxIDForURL, related, text, depth + 1);
        out += ")";
        return;
    case kMFCriterionTypeHeader: {
        const std::string id = lowercased(c.criterionIdentifier());
        if (id == H_MESSAGE_ID) {
            // Message-IDs compare by their hash (angle brackets and domain case aside).
            out += "m.message_id_hash = ?";
            binds.emplace_back(MFMessageIDHash(c.expression()));
        } else if (id == "subject") {
            subjectMatch(c, text, out, binds);
        } else if (id == "from") {
            senderMatch(c, text, out, binds);
        } else if (id == "to") {
            recipientMatch(1, c, text, out, binds);
        } else if (id == "cc") {
            recipientMatch(2, c, text, out, binds);
        } else {
            out += "0"; // other headers are not indexed
        }
        return;
    }
    case kMFCriterionTypeSubject:
        subjectMatch(c, text, out, binds);
        return;
    case kMFCriterionTypeFrom:
        senderMatch(c, text, out, binds);
        return;
    case kMFCriterionTypeTo:
        recipientMatch(1, c, text, out, binds);
        return;
    case kMFCriterionTypeCc:
        recipientMatch(2, c, text, out, binds);
        return;
    case kMFCriterionTypeAnyRecipient:
        recipientMatch(0, c, text, out, binds);
        return;
    case kMFCriterionTypeFreeText:
        freeTextMatch(c, out, binds);
        return;
    case kMFCriterionTypeAccount:
        out += "m.mailbox IN (SELECT ROWID FROM mailboxes WHERE account = ?)";
        binds.emplace_back(c.expression());
        return;
    case kMFCriterionTypeAnyAddress: {
        const bool indexed = openIndexed("addresses", c, text, out, binds);
        out += "(";
        textMatch("m.sender", c, out, binds);
        out += " OR ";
        recipientMatch(0, c, TextTests::InPlace, out, binds);
        out += ")";
        closeIndexed(indexed, out);
        return;
    }
    case kMFCriterionTypeDateReceived:
        numberMatch("m.date_received", c, out, binds);
        return;
    case kMFCriterionTypeMailboxID:
        numberMatch("m.mailbox", c, out, binds);
        return;
    case kMFCriterionTypeMailbox: {
        auto id = mailboxIDForURL ? mailboxIDForURL(c.expression()) : std::nullopt;
        if (!id) {
            out += "0";
            return;
        }
        out += "m.mailbox = ?";
        binds.emplace_back(static_cast<int64_t>(*id));
        return;
    }
    case kMFCriterionTypeFlag: {
        auto bit = flagBit(c.criterionIdentifier());
        if (!bit) {
            out += "0";
            return;
        }
        bool set = c.expression() != "0" && c.expression() != "NO" && c.expression() != "false";
        out += set ? "(f.flags & ?) != 0" : "(f.flags & ?) = 0";
        binds.emplace_back(static_cast<int64_t>(*bit));
        return;
    }
    case kMFCriterionTypeVIPSender:
        out += "((f.flags & ?) != 0 OR m.sender IN (SELECT address FROM vip_senders))";
        binds.emplace_back(static_cast<int64_t>(kMFMessageFlagSenderIsVIP));
        return;
    case kMFCriterionTypeHasAttachments:
        out += "m.has_attachments != 0";
        return;
    case kMFCriterionTypeToMe:
    case kMFCriterionTypeCcMe:
    case kMFCriterionTypeIncludesMe: {
        const char* kind = c.criterionType() == kMFCriterionTypeToMe   ? " AND r.kind = 1"
                           : c.criterionType() == kMFCriterionTypeCcMe ? " AND r.kind = 2"
                                                                       : "";
        // As a set: from the user's few addresses through the recipients'
        // address index (CROSS JOIN keeps that order).
        if (related == RelatedTests::AsSets)
            out += std::string("+m.ROWID IN (SELECT r.message FROM user_addresses u CROSS JOIN recipients r "
                               "ON r.address = u.address") + kind + ")";
        else
            out += std::string("EXISTS(SELECT 1 FROM recipients r JOIN user_addresses u ON u.address = r.address "
                               "WHERE r.message = m.ROWID") + kind + ")";
        return;
    }
    case kMFCriterionTypeConversationFlags: {
        auto bit = parseInt(c.expression());
        // As a set: the messages of the flagged conversations, through the
        // messages' conversation index.
        out += related == RelatedTests::AsSets
                   ? "+m.ROWID IN (SELECT cm.ROWID FROM conversations c CROSS JOIN messages cm "
                     "ON cm.conversation_id = c.conversation_id WHERE (c.flags & ?) != 0)"
                   : "EXISTS(SELECT 1 FROM conversations c WHERE c.conversation_id = m.conversation_id AND (c.flags & ?) != 0)";
        binds.emplace_back(bit.value_or(0));
        return;
    }
    case kMFCriterionTypeLibraryID: {
        std::string json;
        if (!c.libraryIdentifiers().empty()) {
            json = "[";
            for (size_t i = 0; i < c.libraryIdentifiers().size(); ++i)
                json += (i ? "," : "") + std::to_string(c.libraryIdentifiers()[i]);
            json += "]";
        } else {
            json = jsonIntegers(c.expression());
        }
        out += "m.ROWID IN (SELECT value FROM json_each(?))";
        binds.emplace_back(json);
        return;
    }
    case kMFCriterionTypeConversationID:
        out += "m.conversation_id IN (SELECT value FROM json_each(?))";
        binds.emplace_back(jsonIntegers(c.expression()));
        return;
    case kMFCriterionTypeExternalID:
        out += "m.remote_id = ?";
        binds.emplace_back(c.expression());
        return;
    default:
        out += "0";
        return;
    }
}

bool registerCaseFold(sqlite3* db) {
    return sqlite3_create_function(db, "mf_casefold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   caseFoldFunction, nullptr, nullptr) == SQLITE_OK;
}

} // namespace tessel::mail::sql
