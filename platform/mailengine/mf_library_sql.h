// Internal: SQLite statements of the library and the translation of criteria
// into SQL. Values reach SQL only as bound parameters.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/mailengine/mf_library.h"

namespace tessel::mail::sql {

using Bind = MFSQLValue;

class Statement {
public:
    Statement(sqlite3* db, const std::string& text);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Statement& bind(int index, const Bind& value);
    Statement& bindAll(const std::vector<Bind>& values, int first = 1);
    // Text that SQLite reads in place rather than copies: `text` must stay
    // unchanged until the statement is next reset. None binds NULL.
    Statement& bindBorrowedText(int index, const std::string* text);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    bool run() { int rc = step(); return rc == SQLITE_DONE || rc == SQLITE_ROW; }
    void reset();

    int64_t integer(int col) const;
    std::string text(int col) const;
    std::vector<uint8_t> blob(int col) const;
    bool isNull(int col) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// How a test of what other tables say of a message (its recipients among
// the user's addresses, its conversation's flags) is written. A statement
// that reads one message, or a page of a list, looks them up for each row
// it visits (PerRow). A count visits every row its other terms leave: there
// the messages such a test matches are read once, from the other table's
// side, and each row is only looked for among them by its ID, which the
// messages' indexes hold (AsSets); the set is only looked in (+m.ROWID),
// never walked in place of the statement's own index, whose other terms
// may leave far fewer rows. Both match the same messages.
enum class RelatedTests { PerRow, AsSets };

// How a test of the text of a subject, a sender or a recipient is written.
// A statement that may visit many messages first takes the messages the
// free-text index finds the text in, and tests only those in place
// (ThroughIndex: the index's rows are the messages' own, and whatever the
// exact test matches the index holds, so the two match the same messages).
// The test of one message, or of messages named by their IDs, reads their
// own columns only (InPlace): the index would be read whole for a few rows.
enum class TextTests { ThroughIndex, InPlace };

// Appends the SQL of `criterion` to `out` (an expression over the aliases
// m = messages, f = flags) and its values to `binds`. `mailboxIDForURL`
// resolves mailbox URLs (none: matches nothing).
void compileCriterion(const MFMessageCriterion& criterion, std::string& out, std::vector<Bind>& binds,
                      const std::function<std::optional<uint32_t>(const std::string&)>& mailboxIDForURL,
                      RelatedTests related = RelatedTests::PerRow, TextTests text = TextTests::ThroughIndex,
                      int depth = 0);

// Whether every message `criterion` matches (as compiled ThroughIndex) is
// among the messages one test through the free-text index finds, so that a
// statement over many messages is best read from those: their IDs lead to
// the rows, where a walk of a messages index would visit every message
// and look each up among them.
bool criterionIsLedByTextIndex(const MFMessageCriterion& criterion, int depth = 0);

// Whether the SQL of `criterion` reads the flags (alias f), so that a query
// of it must join them.
bool criterionReadsFlags(const MFMessageCriterion& criterion, int depth = 0);

// The mailbox ID a criterion that asks for one mailbox and nothing else
// compares with (`m.mailbox = ?`); none for any other criterion, and for one
// of a mailbox URL that resolves to nothing.
std::optional<int64_t> soleMailboxOfCriterion(const MFMessageCriterion& criterion,
                                              const std::function<std::optional<uint32_t>(const std::string&)>& mailboxIDForURL);

// Registers mf_casefold(text) on `db`: the text with its Unicode case folded,
// for the scan of short free text (SQLite's LIKE folds ASCII letters only).
bool registerCaseFold(sqlite3* db);

// Criteria nested deeper than this match nothing (a stored criterion could
// otherwise overflow the stack or SQLite's expression depth).
inline constexpr int kMaxCriterionDepth = 64;

} // namespace tessel::mail::sql
