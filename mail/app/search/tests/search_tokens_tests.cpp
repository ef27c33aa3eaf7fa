// Search tokens leaving the process and coming back: the encoded form of
// the bar's tokens and strings, decoding each item (token, else its name,
// else a continued index query), the pasteboard, the continuation payload
// and its title, and tokens read only under secure decoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail/app/model/mf_strings.h"
#include "mail/app/search/mf_search_continuation.h"
#include "mail/app/search/mf_search_encoded_atoms.h"
#include "mail/app/search/mf_search_message_status_suggestion.h"
#include "mail/app/search/mf_search_raw_suggester.h"
#include "mail/app/search/mf_search_suggestion_atom.h"
#include "mail/app/search/mf_search_suggestion_coding.h"
#include "mail/app/shell/mf_user_activity_router.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace tessel::quillon {
namespace {

using prim::Ref;

// The scope is left unselected, so decoded copies report kMFSearchNotFound as their scope index.
// The editing string is what the user had typed, kept apart from the display name; tests pass
// different ones to see that it survives encoding.
MFSearchSuggestionAtomRef flaggedToken(std::string editing = "fl") {
    return MFSearchSuggestionAtom::atomWithSuggestionEditingString(
        MFSearchScopedSuggestion::scopedSuggestion(MFSearchMessageFlaggedStatusSuggestion::suggestion()),
        std::move(editing));
}

// Here the phrase serves as both the suggestion and the editing string, and the scope is chosen by
// index. For the phrase "budget", index 1 has to come back with the "subject" criterion.
MFSearchSuggestionAtomRef rawToken(const std::string& phrase, int64_t scope) {
    return MFSearchSuggestionAtom::atomWithSuggestionEditingString(
        MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(_MFRawSuggestion::rawSuggestionForPhrase(phrase),
                                                                    scope),
        phrase);
}

Ref<prim::Value> text(const std::string& s) { return prim::String::make(s); }

// The length is passed explicitly, so the bytes need not be text or valid UTF-8. Display names and
// tokens are stored in items as data, which is why most cases below use this rather than text().
Ref<prim::Data> bytes(const std::string& s) { return prim::Data::make(s.data(), s.size()); }

std::string nameOf(const prim::Dictionary& item) {
    auto d = item.getData(MFSearchAtomDisplayNamePasteboardType);
    return d ? std::string(d->begin(), d->end()) : "<none>";
}

// A represented object as the tests compare them: "atom:<class>:<editing>:<scope>" or "text:<s>".
std::string shown(const MFSearchRepresentedObject& o) {
    // The scope index is printed as a plain number, so a token with no selected scope ends in the
    // value of kMFSearchNotFound. A raw "dana" token with scope 0 reads
    // "atom:_MFRawSuggestion:dana:0".
    if (auto atom = prim::cast<MFSearchSuggestionAtom>(o))
        return "atom:" + std::string(atom->suggestion()->suggestion()->className()) + ":" + atom->editingString() +
               ":" + std::to_string(atom->suggestion()->selectedScopeIndex());
    if (auto s = prim::cast<prim::String>(o)) return "text:" + s->value();
    return "other";
}

// Order is kept, so comparing two of these lists also checks the order of the bar.
std::vector<std::string> shownAll(const MFSearchRepresentedObjects& objects) {
    std::vector<std::string> out;
    for (const auto& o : objects) out.push_back(shown(o));
    return out;
}

// Only the listed keys are set, and any kind of value may go under any key. That lets a case leave
// out an entry or give it the wrong type.
Ref<prim::Dictionary> item(std::initializer_list<std::pair<const char*, Ref<prim::Value>>> entries) {
    auto d = prim::Dictionary::make();
    for (const auto& [k, v] : entries) d->set(k, v);
    return d;
}

// The archive result is unwrapped without a check, so pass only tokens that can be archived, not
// one whose editing string holds a NUL.
Ref<prim::Data> atomData(const MFSearchSuggestionAtomRef& atom) {
    return prim::Data::make(gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*atom).value());
}

TEST(SearchTokens, EncodingGivesTheSummaryThenOneItemPerStringAndToken) {
    const auto flagged = flaggedToken();
    // The name is read from the token instead of being written out, so the expectations follow
    // whatever text the suggestion displays.
    const std::string name = flagged->displayName();
    ASSERT_FALSE(name.empty());
    // A token whose archive cannot be written (its editing string holds a
    // NUL, which the archive cannot carry).
    const auto unwritable = flaggedToken(std::string("a\0b", 3));
    // itemNames and itemHasAtom run in parallel: the loop takes its count from the names and
    // indexes both, so each name needs a flag.
    struct Case {
        const char* what;
        MFSearchRepresentedObjects objects;
        std::string summary;                // "" for no summary item
        std::vector<std::string> itemNames; // the display names of the other items, in order
        std::vector<bool> itemHasAtom;
    };
    // With "hello" and the flagged token, three entries are expected: a summary joining both names
    // with a space, an item with the name "hello" alone, and an item with the token's name and
    // archive. Skipped values leave no stray space: "", 3 and "x" give just "x". The unwritable
    // token still counts in the summary, yet gets no item of its own.
    const std::vector<Case> cases = {
        {"text then token", {text("hello"), flagged}, "hello " + name, {"hello", name}, {false, true}},
        {"token then text", {flagged, text("hello")}, name + " hello", {name, "hello"}, {true, false}},
        {"empty list", {}, "", {}, {}},
        {"blank string is text", {text("   ")}, "   ", {"   "}, {false}},
        {"empty strings and other values add nothing", {text(""), prim::Number::fromInt(3), text("x")}, "x", {"x"}, {false}},
        {"unwritable token: its name only", {text("a"), unwritable}, "a " + name, {"a"}, {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto encoded = MFSearchEncodedAtomsFromRepresentedObjects(c.objects);
        // Index of the first item after the summary: 1 when there is one, 0 when the list had
        // nothing to sum up.
        size_t first = 0;
        if (!c.summary.empty()) {
            ASSERT_GE(encoded->size(), 1u);
            auto summary = encoded->get<prim::Dictionary>(0);
            ASSERT_TRUE(summary);
            // The summary holds plain text and nothing else. With no name or token in it, decoding
            // passes over it, and the bar's text does not come back twice.
            EXPECT_EQ(summary->size(), 1u);
            EXPECT_EQ(summary->getString(tv::kUTTypePlainText).value_or("<none>"), c.summary);
            EXPECT_EQ(MFSearchEncodedAtomsSummaryText(*encoded), c.summary);
            first = 1;
        }
        // This must stop the test on a mismatch, because the loop below reads by position up to
        // the expected count.
        ASSERT_EQ(encoded->size(), first + c.itemNames.size());
        for (size_t i = 0; i < c.itemNames.size(); ++i) {
            auto it = encoded->get<prim::Dictionary>(first + i);
            ASSERT_TRUE(it);
            EXPECT_EQ(nameOf(*it), c.itemNames[i]);
            EXPECT_EQ(it->contains(MFSearchAtomPasteboardType), c.itemHasAtom[i]);
            // Plain text belongs to the summary alone, so a reader of plain text gets the whole
            // bar from one entry.
            EXPECT_FALSE(it->contains(tv::kUTTypePlainText));
        }
    }
}

TEST(SearchTokens, DecodingGivesBackTokensAndStringsInBarOrder) {
    const MFSearchRepresentedObjects objects = {text("hello"), flaggedToken("fla"), rawToken("budget", 1), text("  ")};
    // Five entries are decoded, the summary and four items, and four objects come back.
    auto back = MFSearchRepresentedObjectsFromEncodedAtoms(*MFSearchEncodedAtomsFromRepresentedObjects(objects));
    EXPECT_EQ(shownAll(back), (std::vector<std::string>{"text:hello", "atom:MFSearchMessageFlaggedStatusSuggestion:fla:" +
                                                              std::to_string(kMFSearchNotFound),
                                                          "atom:_MFRawSuggestion:budget:1", "text:  "}));
    // The criterion is not compared by shown(), so it is checked here: the decoded scope index
    // must still select a criterion, and index 1 gives "subject".
    auto atom = prim::cast<MFSearchSuggestionAtom>(back[2]);
    ASSERT_TRUE(atom && atom->suggestion()->criterion());
    EXPECT_EQ(atom->suggestion()->criterion()->criterionIdentifier(), "subject");

    // The transformers do the same over arrays, and take nothing else.
    MFSearchRepresentedObjectTransformer encode;
    MFEncodedAtomTransformer decode;
    EXPECT_EQ(encode.transformedValueClass(), prim::Array::staticTypeID());
    EXPECT_EQ(decode.transformedValueClass(), prim::Array::staticTypeID());
    auto in = prim::Array::make();
    for (const auto& o : objects) in->append(o);
    auto out = prim::cast<prim::Array>(decode.transformedValue(encode.transformedValue(in)));
    ASSERT_TRUE(out);
    // The expected list is the one the plain functions gave above, so the transformers and the
    // functions cannot drift apart unnoticed.
    EXPECT_EQ(shownAll(MFSearchRepresentedObjects(out->begin(), out->end())), shownAll(back));
    // Input that is not an array, or is null, gives null and not an empty array.
    EXPECT_FALSE(encode.transformedValue(text("hello")));
    EXPECT_FALSE(decode.transformedValue(nullptr));
}

TEST(SearchTokens, TheTextViewHoldsTheSameTokensAndStrings) {
    const auto flagged = flaggedToken("fl");
    // The number stands for a value that is neither string nor token; it has to pass through both
    // conversions unchanged.
    const MFSearchRepresentedObjects ours = {text("hello"), flagged, prim::Number::fromInt(4)};
    const auto theirs = MFSearchTextViewRepresentedObjects(ours);
    ASSERT_EQ(theirs.size(), 3u);
    EXPECT_TRUE(theirs[0].isString());
    EXPECT_EQ(theirs[0].string(), "hello");
    ASSERT_TRUE(theirs[1].object<MFSearchSuggestionAtom>());
    // Identity is the address of the token itself, so the text view refers to our object and not
    // to a copy. Two wrappers made separately around the same token compare equal, as the next
    // check shows.
    EXPECT_EQ(theirs[1].identity(), flagged.get());
    EXPECT_EQ(theirs[1], MFSearchTextViewRepresentedObject(flagged));
    EXPECT_FALSE(theirs[2].isString());
    const auto back = MFSearchRepresentedObjectsFromTextView(theirs);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(shown(back[0]), "text:hello");
    // Tokens and other objects come back as the same pointers. The string is compared by its text
    // only, since the text view holds it as its own string kind.
    EXPECT_EQ(back[1].get(), flagged.get());
    EXPECT_EQ(back[2].get(), ours[2].get());
    // A token the text view still holds outlives our last reference.
    auto held = MFSearchTextViewRepresentedObject(flaggedToken("gone"));
    // The token was a temporary and nothing else here keeps it, so the wrapper has to own a
    // reference for this read to be valid.
    EXPECT_EQ(held.object<MFSearchSuggestionAtom>()->editingString(), "gone");
}

// Each case puts a single item in an array and decodes it. The sources are tried in a fixed order,
// and a source that is absent, empty or of the wrong type hands over to the next instead of
// failing the whole item.
TEST(SearchTokens, EachItemGivesItsTokenElseItsNameElseTheQueryString) {
    const auto good = atomData(flaggedToken("f"));
    // Begins with the binary property list header but has no valid body, so it is not empty and
    // decoding is really attempted.
    const auto garbage = bytes("bplist00 not an archive");
    // A well-formed archive whose root is a scoped suggestion, not a token.
    const auto foreign = prim::Data::make(gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(
        *MFSearchSuggestionCodingValue::make(MFSearchScopedSuggestion::scopedSuggestion(
            MFSearchMessageFlaggedStatusSuggestion::suggestion()))).value());
    const auto atomKey = MFSearchAtomPasteboardType;
    const auto nameKey = MFSearchAtomDisplayNamePasteboardType;
    const auto queryKey = MFSearchQueryStringKey;
    struct Case {
        const char* what;
        // Typed as any value and not as a dictionary, so that a loose string can stand where an
        // item is expected.
        Ref<prim::Value> item;
        std::vector<std::string> expected;
        bool logsDecodingError;
    };
    const std::string flaggedShown = "atom:MFSearchMessageFlaggedStatusSuggestion:f:" + std::to_string(kMFSearchNotFound);
    // The error is logged only when there are token bytes to decode and they fail. Empty data, or
    // text under the token key, moves on silently. For example, garbage bytes beside the name
    // "Flagged" log an error and give "text:Flagged", while empty bytes beside "x" give "text:x"
    // with no log entry.
    const std::vector<Case> cases = {
        {"token and name: the token", item({{atomKey, good}, {nameKey, bytes("Flagged")}}), {flaggedShown}, false},
        {"garbage token with a name: the name", item({{atomKey, garbage}, {nameKey, bytes("Flagged")}}), {"text:Flagged"}, true},
        {"foreign root with a name: the name", item({{atomKey, foreign}, {nameKey, bytes("nm")}}), {"text:nm"}, true},
        {"garbage token, query string", item({{atomKey, garbage}, {queryKey, text("from dana")}}), {"text:from dana"}, true},
        {"empty token data: the name", item({{atomKey, bytes("")}, {nameKey, bytes("x")}}), {"text:x"}, false},
        {"token data that is text: the name", item({{atomKey, text("abc")}, {nameKey, bytes("y")}}), {"text:y"}, false},
        {"name stored as text", item({{nameKey, text("typed")}}), {"text:typed"}, false},
        {"name not UTF-8: the query string", item({{nameKey, bytes("\xff\xfe")}, {queryKey, text("q")}}), {"text:q"}, false},
        {"summary alone gives nothing", item({{tv::kUTTypePlainText, text("hello Flagged")}}), {}, false},
        {"query string that is not text", item({{queryKey, prim::Number::fromInt(1)}}), {}, false},
        {"empty query string gives nothing", item({{queryKey, text("")}}), {}, false},
        {"nothing", item({}), {}, false},
        {"not an item", text("loose"), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The log file is shared by the cases and keeps growing. Its size is noted first so that
        // only what this case appended is searched, and an error from an earlier case is not
        // counted again.
        const size_t logBefore = testing::readFile(log::logFilePath()).size();
        auto array = prim::Array::make();
        array->append(c.item);
        EXPECT_EQ(shownAll(MFSearchRepresentedObjectsFromEncodedAtoms(*array)), c.expected);
        const std::string all = testing::readFile(log::logFilePath());
        // substr throws when its start lies past the end, so a log that has not grown is read as
        // empty text.
        const std::string logged = all.size() > logBefore ? all.substr(logBefore) : std::string();
        // Checked both ways: a case fails if the error is missing, and also if it is logged when
        // it should not be.
        EXPECT_EQ(logged.find("error decoding atom data: ") != std::string::npos, c.logsDecodingError);
    }
}

TEST(SearchTokens, TokensDecodeOnlyWithASuggestionAndTextEditingString) {
    const auto flagged = flaggedToken("fl");
    // rfind with position 0 is a prefix test. The address after "0x" changes from run to run, so
    // only the text up to there is compared.
    EXPECT_EQ(flagged->description().rfind("<MFSearchSuggestionAtom: 0x", 0), 0u);
    EXPECT_NE(flagged->description().find(flagged->suggestion()->description()), std::string::npos);
    EXPECT_TRUE(MFSearchSuggestionAtom::supportsSecureCoding());

    // initWithCoder reads from a dictionary, so keys can be left out or given wrong values
    // directly, with no archive to build for each case.
    auto coder = [&](auto fill) {
        auto d = prim::Dictionary::make();
        fill(*d);
        return d;
    };
    auto scoped = MFSearchSuggestionCodingValue::make(flagged->suggestion());
    // A scoped suggestion whose wrapped suggestion could not be made.
    auto emptyScoped = MFSearchSuggestionCodingValue::make(std::make_shared<MFSearchScopedSuggestion>(nullptr));
    struct Case {
        const char* what;
        Ref<prim::Dictionary> coder;
        bool decodes;
        std::string editing;
    };
    // The two keys are treated differently. The editing string may be missing and then reads as
    // "", but one of the wrong type rejects the token. The suggestion is required, must be of the
    // right kind, and must itself wrap a real suggestion.
    const std::vector<Case> cases = {
        {"both keys", coder([&](auto& d) { d.set("suggestion", scoped); d.set("editingString", text("fl")); }), true, "fl"},
        {"no editing string", coder([&](auto& d) { d.set("suggestion", scoped); }), true, ""},
        {"editing string not text", coder([&](auto& d) { d.set("suggestion", scoped); d.set("editingString", prim::Number::fromInt(2)); }), false, ""},
        {"no suggestion", coder([&](auto& d) { d.set("editingString", text("fl")); }), false, ""},
        {"suggestion that was not made", coder([&](auto& d) { d.set("suggestion", emptyScoped); }), false, ""},
        {"suggestion of another kind", coder([&](auto& d) { d.set("suggestion", text("Flagged")); }), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto atom = MFSearchSuggestionAtom::initWithCoder(*c.coder);
        ASSERT_EQ(bool(atom), c.decodes);
        if (atom) EXPECT_EQ(atom->editingString(), c.editing);
    }

    // Through the archive: a token round-trips; its root must be a token.
    auto back = gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses({&MFSearchSuggestionAtom::secureCodingClass()},
                                                                   atomData(flagged)->bytes());
    ASSERT_TRUE(back);
    auto atom = prim::cast<MFSearchSuggestionAtom>(back.value());
    ASSERT_TRUE(atom);
    EXPECT_EQ(atom->displayName(), flagged->displayName());
    EXPECT_EQ(atom->editingString(), "fl");
    // The same bytes are refused when the allowed list names only the scoped suggestion's class,
    // although the token has such a suggestion inside it.
    EXPECT_FALSE(gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses(
        {&MFSearchScopedSuggestion::secureCodingClass()}, atomData(flagged)->bytes()));
}

TEST(SearchTokens, PasteboardKeepsTokensAndFallsBackToPlainStrings) {
    // The list is compared in order: the plain text types come first, then the two types for
    // tokens and their names.
    EXPECT_EQ(MFSearchSupportedPasteboardTypes(),
              (std::vector<std::string>{tv::kUTTypePlainText, tv::kUTTypeUTF8PlainText, tv::kUTTypeText,
                                        "com.corvex.quillon.searchAtom", "com.corvex.quillon.searchAtomDisplayName"}));
    // A uniquely named pasteboard keeps the test from reading or replacing what is on the general
    // one.
    auto board = tv::TVPasteboard::pasteboardWithUniqueName();
    board->setString("before");
    // Read after "before" is stored, so an equal count later shows that the refused store wrote
    // nothing at all, not merely that it wrote the same text.
    const uint64_t changes = board->changeCount();

    // Nothing to encode: the pasteboard stays as it was.
    EXPECT_FALSE(MFSearchStoreRepresentedObjectsOnPasteboard({text("")}, *board));
    EXPECT_EQ(board->changeCount(), changes);
    EXPECT_EQ(board->strings(), std::vector<std::string>{"before"});
    EXPECT_EQ(shownAll(MFSearchRepresentedObjectsFromPasteboard(*board)), std::vector<std::string>{"text:before"});

    // Copied tokens paste back as tokens (the summary's plain text is
    // there for other applications).
    const MFSearchRepresentedObjects copied = {text("hello"), rawToken("dana", 0)};
    ASSERT_TRUE(MFSearchStoreRepresentedObjectsOnPasteboard(copied, *board));
    // Three items for two objects: the summary, "hello" and the "dana" token. The pasteboard's
    // single string is the summary's "hello dana", while pasting back gives the two objects and no
    // third one for the summary.
    EXPECT_EQ(board->numberOfItems(), 3u);
    EXPECT_EQ(board->string(), "hello dana");
    EXPECT_EQ(shownAll(MFSearchRepresentedObjectsFromPasteboard(*board)),
              (std::vector<std::string>{"text:hello", "atom:_MFRawSuggestion:dana:0"}));

    // Token items that give nothing: the plain strings instead.
    board->setItems({item({{MFSearchAtomPasteboardType, bytes("junk")}}),
                     item({{tv::kUTTypeUTF8PlainText, bytes("plain")}})});
    // The junk item has no name to fall back on, so the token items decode to an empty list, and
    // the plain string of the other item is used.
    EXPECT_EQ(shownAll(MFSearchRepresentedObjectsFromPasteboard(*board)), std::vector<std::string>{"text:plain"});

    // An empty plain string is nothing to paste, beside one that is.
    board->setItems({item({{tv::kUTTypeUTF8PlainText, bytes("")}}),
                     item({{tv::kUTTypeUTF8PlainText, bytes("kept")}})});
    EXPECT_EQ(shownAll(MFSearchRepresentedObjectsFromPasteboard(*board)), std::vector<std::string>{"text:kept"});
}

TEST(SearchTokens, ContinuationPayloadCarriesTheEncodedAtomsAndScope) {
    // With no payload from the message list there is nothing to extend, so the result has none
    // either, even though the bar holds text.
    EXPECT_FALSE(MFSearchContinuationPayload(nullptr, {text("x")}, "allMailboxes").payload);

    auto browse = prim::Dictionary::make();
    browse->set(MFMailActivityRelaytaskTypeKey, prim::String::make(MFMailActivityRelaytaskTypeBrowseMailbox));
    browse->set(MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL, text("x-corvex-mail-mailboxurl://u@h/INBOX"));
    // An empty atoms array is there from the start, so that the empty-bar case below can show the
    // key being removed and not just never added.
    browse->set(MFMailActivityRelaytaskSearchKeyEncodedAtoms, prim::Array::make());

    auto c = MFSearchContinuationPayload(browse, {text("hello"), flaggedToken()}, "currentMailbox");
    ASSERT_TRUE(c.payload);
    // The type turns from browsing to searching while the mailbox URL stays in the payload; the
    // activity title depends on whether that URL is present.
    EXPECT_EQ(c.payload->getString(MFMailActivityRelaytaskTypeKey), MFMailActivityRelaytaskTypeSearch);
    EXPECT_EQ(c.payload->getString(MFMailActivityRelaytaskSearchKeyScope), "currentMailbox");
    auto atoms = c.payload->getArray(MFMailActivityRelaytaskSearchKeyEncodedAtoms);
    ASSERT_TRUE(atoms);
    // The summary plus one item for each of the two objects. Only two objects come back when the
    // array is decoded below.
    EXPECT_EQ(atoms->size(), 3u);
    EXPECT_TRUE(c.payload->contains(MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL));
    // The list's payload is left as it was.
    EXPECT_EQ(browse->getString(MFMailActivityRelaytaskTypeKey), MFMailActivityRelaytaskTypeBrowseMailbox);

    // A payload read back from another device gives the search again.
    auto restored = MFSearchRepresentedObjectsFromEncodedAtoms(*atoms);
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(shown(restored[0]), "text:hello");

    // Nothing in the bar: the held atoms go and no scope is set.
    auto empty = MFSearchContinuationPayload(browse, {}, "allMailboxes");
    ASSERT_TRUE(empty.payload);
    // The atoms are an empty array here, not null, so callers can use them without a check even
    // when the payload leaves the key out.
    EXPECT_TRUE(empty.encodedAtoms->empty());
    EXPECT_FALSE(empty.payload->contains(MFMailActivityRelaytaskSearchKeyEncodedAtoms));
    EXPECT_FALSE(empty.payload->contains(MFMailActivityRelaytaskSearchKeyScope));

    tv::TVUserActivityPtr activity;
    // A null activity is created by the call and handed back through the first argument. The
    // second call below finds it set and updates the same object, so only the changed settings
    // differ.
    MFSearchConfigureUserActivity(activity, c.payload, "t", {"k"}, false);
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->activityType(), MFMailActivityRelaytaskTypeSearch);
    EXPECT_EQ(activity->userInfo, c.payload);
    EXPECT_EQ(activity->requiredUserInfoKeys, std::set<std::string>{"k"});
    EXPECT_TRUE(activity->eligibleForSearch);
    EXPECT_FALSE(activity->eligibleForPrediction);
    auto same = activity;
    MFSearchConfigureUserActivity(activity, c.payload, "t", {}, true);
    EXPECT_EQ(activity, same);
    EXPECT_TRUE(activity->eligibleForPrediction);
}

TEST(SearchTokens, ContinuedSearchDecodesWhatThePayloadHolds) {
    auto browse = prim::Dictionary::make();
    auto sent = MFSearchContinuationPayload(browse, {rawToken("dana", 0), text("lunch")}, "currentMailbox").payload;
    ASSERT_TRUE(sent);
    // A null argument leaves its key out altogether, which is a different case from a key holding
    // the wrong type.
    auto withScope = [&](Ref<prim::Value> atoms, Ref<prim::Value> scope) {
        auto p = prim::Dictionary::make();
        if (atoms) p->set(MFMailActivityRelaytaskSearchKeyEncodedAtoms, atoms);
        if (scope) p->set(MFMailActivityRelaytaskSearchKeyScope, scope);
        return p;
    };
    auto atoms = sent->getArray(MFMailActivityRelaytaskSearchKeyEncodedAtoms);
    struct Case {
        const char* what;
        Ref<prim::Dictionary> payload;
        std::vector<std::string> objects;
        const char* scope;
    };
    // Atoms and scope are read independently. Atoms that are not an array give no objects but keep
    // "currentMailbox", and a scope that is missing, not text or unknown becomes "allMailboxes"
    // without losing the objects.
    const std::vector<Case> cases = {
        {"as sent", sent, {"atom:_MFRawSuggestion:dana:0", "text:lunch"}, "currentMailbox"},
        {"no scope", withScope(atoms, nullptr), {"atom:_MFRawSuggestion:dana:0", "text:lunch"}, "allMailboxes"},
        {"scope not text", withScope(atoms, prim::Number::fromInt(1)), {"atom:_MFRawSuggestion:dana:0", "text:lunch"}, "allMailboxes"},
        {"unknown scope", withScope(atoms, text("mailbox")), {"atom:_MFRawSuggestion:dana:0", "text:lunch"}, "allMailboxes"},
        {"atoms not an array", withScope(text("dana"), text("currentMailbox")), {}, "currentMailbox"},
        {"nothing", withScope(nullptr, nullptr), {}, "allMailboxes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto continued = MFSearchContinuedSearchFromPayload(*c.payload);
        EXPECT_EQ(shownAll(continued.representedObjects), c.objects);
        EXPECT_EQ(continued.scopeKey, c.scope);
    }
}

// Two facts choose among four titles: whether the encoded atoms have summary text, and whether the
// payload has a remote mailbox URL. With the URL the title names account and folder, here "Work"
// and "Inbox"; without it, it uses the special folder name "Search".
TEST(SearchTokens, ActivityTitleByTextAndRemoteMailbox) {
    const MFSearchActivityTitleNames names{"Work", "Inbox", "Search"};
    auto withURL = prim::Dictionary::make();
    withURL->set(MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL, text("x-corvex-mail-mailboxurl://u@h/INBOX"));
    auto withoutURL = prim::Dictionary::make();
    auto withText = MFSearchEncodedAtomsFromRepresentedObjects({text("dana")});
    // An empty array has no summary, so it selects the titles that mention no search term.
    auto noText = prim::Array::make();
    struct Case {
        Ref<prim::Array> atoms;
        Ref<prim::Dictionary> payload;
        const char* key;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {withText, withURL, "SEARCH_FOR_TERM_IN_FOLDER_FROM_ACCOUNT_TITLE", {"dana", "Work", "Inbox"}},
        {withText, withoutURL, "SEARCH_FOR_TERM_IN_SPECIAL_FOLDER_TITLE", {"dana", "Search"}},
        {noText, withURL, "SEARCH_IN_FOLDER_FROM_ACCOUNT_TITLE", {"Work", "Inbox"}},
        {noText, withoutURL, "SEARCH_IN_SPECIAL_FOLDER_TITLE", {"Search"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string format = MFLocalizedString(c.key);
        // A lookup that returns the key itself is taken as a string missing from the table.
        // Without this check the comparison below could pass on the bare key.
        EXPECT_NE(format, c.key) << "missing from table Main";
        const std::string title = MFSearchUserActivityTitle(*c.atoms, *c.payload, names);
        EXPECT_EQ(title, MFFormatLocalized(format, c.args));
        // The comparison above uses the same format on both sides, so it would still hold if the
        // format dropped an argument. Looking for each argument in the title catches that.
        for (const auto& a : c.args) EXPECT_NE(title.find(a), std::string::npos) << a;
    }
}

// The fuzz target's seeds are what the transformer writes: run with
// QUILLON_WRITE_ENCODED_ATOM_SEEDS=<corpus dir> to write them again.
TEST(SearchTokens, FuzzSeedsFromTheTransformer) {
    const char* dir = std::getenv("QUILLON_WRITE_ENCODED_ATOM_SEEDS");
    // An ordinary test run stops here and writes no files.
    if (!dir) GTEST_SKIP() << "seeds are written on request";
    // An ASSERT inside a lambda returns from the lambda only, so a seed that cannot be encoded
    // marks the test as failed and the remaining seeds are still attempted. The directory must
    // already exist, since opening a file stream does not create it.
    auto write = [&](const std::string& name, const prim::Value& value) {
        auto bytes = prim::writePlist(value, prim::PlistFormat::Binary);
        ASSERT_TRUE(bytes);
        // Binary mode keeps the stream from translating line endings, which would corrupt the
        // property list on some platforms.
        std::ofstream out(std::filesystem::path(dir) / name, std::ofstream::binary);
        out.write(reinterpret_cast<const char*>(bytes.value().data()), std::streamsize(bytes.value().size()));
    };
    MFSearchRepresentedObjectTransformer encode;
    auto objects = [](MFSearchRepresentedObjects list) {
        auto a = prim::Array::make();
        for (auto& o : list) a->append(o);
        return a;
    };
    write("text_and_flagged", *encode.transformedValue(objects({text("hello"), flaggedToken()})));
    write("raw_subject_scope", *encode.transformedValue(objects({rawToken("budget", 1)})));
    write("two_strings", *encode.transformedValue(objects({text("dana"), text("  ")})));
    auto payload = prim::Dictionary::make();
    payload->set(MFMailActivityRelaytaskBrowseMailboxKeyRemoteMailboxURL, text("x-corvex-mail-mailboxurl://u@h/INBOX"));
    auto c = MFSearchContinuationPayload(payload, {rawToken("dana", 0), text("lunch")}, "currentMailbox");
    // This seed is a whole payload dictionary, with type, scope and mailbox URL around the atoms;
    // the others are bare arrays of items.
    write("continuation_payload", *c.payload);
    // Built by hand with the query string as its only key, so the seed reaches the decoder's last
    // fallback, after token and name.
    auto query = prim::Array::make();
    query->append(item({{MFSearchQueryStringKey, text("from dana")}}));
    write("index_query", *query);
}

} // namespace
} // namespace tessel::quillon
