// The PBAP server: registration with its record and class-of-device bit,
// the connection, the folder position (repository, telecom, phone book),
// GET requests checked and turned into the application's object operations,
// chunks read and sent, and the deferred close.
#include <cstring>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/profiles/pbap/pbap.h"
#include "bluetooth/stack/rfcomm/rfcomm.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace {

constexpr ZB_MODULE_ID kLog = ZB_MODULE_PBAP_2;
constexpr uint32_t kObjectTransfer = 0x100000;
// Upper bound for one chunk: setMaxBody takes the smaller of this and the body size OBEX allows,
// so a client with a very large maximum still causes reads of at most 4096 bytes.
constexpr uint16_t kMaxBody = 4096;
// The longest path the checks accept has four parts, as in SIM1/telecom/pb/1A.vcf. splitName
// refuses a fifth part before it would be written past the end of the components array.
constexpr uint16_t kMaxComponents = 4;

const uint8_t kTarget[16] = {0x79, 0x61, 0x35, 0xf0, 0xf0, 0xc5, 0x11, 0xd8,
                             0x09, 0x66, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};
const ZB_RFCOMM_POLICY kPolicy = ZB_L2CAP_ServiceRequirement(0x112F);

// The position in this table is the phone book's number: phoneBookOf returns it, the application
// receives it as book, and it is compared with ZB_PBAP_MCH. Reordering or inserting names
// therefore changes what the application is asked for; kPhoneBookCount must follow the table's
// length.
const char* const kPhoneBooks[] = {"pb", "ich", "och", "mch", "cch"};
constexpr uint32_t kPhoneBookCount = 5;

enum : uint32_t { kListing = 0, kEntry = 1, kPhoneBook = 2 };

// A view of one path part inside Server::nameCopy. It owns nothing and has no terminating NUL, so
// it is valid only until freeName and must be read by its length.
struct Component {
    const uint16_t* chars;
    uint16_t length;
};

// The whole state of the single server, which holds one client at a time. It is allocated zeroed
// and Register sets no state, so the zero value has to mean ZB_PBAP_NOT_CONNECTED. It has to stay
// plain data: setPath copies it by assignment and release frees it without a destructor.
struct Server {
    uint32_t state;
    // The application's open object, null when there is none. closeObject clears it at once, which
    // makes a second close do nothing.
    void* object;
    const ZB_PBAP_OBJECT_OPS* ops;
    uint16_t maxBody;
    // 0xFFFF while no client holds the server. It is set at the connect indication, before the
    // connection is accepted, and goes back to 0xFFFF at the disconnect indication.
    uint16_t handle;
    ZB_PBAP_CONNECT_IND_CB connectInd;
    ZB_PBAP_DISCONNECT_IND_CB disconnectInd;
    ZB_PBAP_SIZE_IND_CB sizeInd;
    uint32_t sdpHandle;
    uint8_t serverChannel;
    uint32_t repository;
    // Meaningful only while inPhoneBook is set; leaving the folder clears the flag and not this
    // number.
    uint32_t phoneBook;
    uint8_t inTelecom;
    uint8_t inPhoneBook;
    // Number of folders below the root: telecom/pb is 2 and SIM1/telecom/pb is 3. It must change
    // together with repository, inTelecom and inPhoneBook, since setPath uses all four to decide
    // what the next name may be.
    uint8_t depth;
    // Owned copy of the request's name; the components point into it, so both are dropped together
    // by freeName.
    uint16_t* nameCopy;
    Component components[kMaxComponents];
    uint16_t componentCount;
    // Set when the requested book is the missed-call one; the answer then carries newMissedCalls
    // as an extra parameter.
    uint8_t addMissedCalls;
    uint8_t newMissedCalls;
    uint32_t objectType;
    uint8_t order, orderPresent;
    uint8_t searchAttribute, searchAttributePresent;
    // Owned copy, not NUL-terminated: the length beside it is passed along to openListing.
    uint8_t* searchValue;
    uint8_t searchValueLength, searchValuePresent;
    uint16_t maxListCount;
    uint8_t maxListCountPresent;
    uint16_t listStartOffset;
    uint8_t listStartOffsetPresent;
    uint32_t filterHigh, filterLow;
    uint8_t filterPresent;
    uint8_t format, formatPresent;
    uint8_t authPending;
    // Set between the packets of a GET whose headers are spread over several; while it is set,
    // parsed values are kept and added to, not reset.
    uint8_t requestIncomplete;
    // Application parameters of the answer in flight (the link reads them
    // until the write completes).
    uint8_t answerParams[8];
    ZB_OBEX_SERVICE_RECORD record;
};

Server* gServer = nullptr;

// ---- Names -------------------------------------------------------------------------------------

bool equals(const Component& c, const char* ascii) {
    const size_t n = std::strlen(ascii);
    if (c.length != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (c.chars[i] != uint16_t(uint8_t(ascii[i]))) return false;
    return true;
}

// The phone book a component names (compared over the phone book name's own
// length), or -1; `suffix` must then follow exactly.
int phoneBookOf(const Component& c, const char* suffix, bool exact) {
    for (uint32_t i = 0; i < kPhoneBookCount; ++i) {
        const size_t n = std::strlen(kPhoneBooks[i]);
        if (c.length < n) continue;
        bool same = true;
        for (size_t k = 0; k < n && same; ++k) same = c.chars[k] == uint16_t(uint8_t(kPhoneBooks[i][k]));
        if (!same) continue;
        const Component rest{c.chars + n, uint16_t(c.length - n)};
        // With a suffix, the rest must equal it: "pb.vcf" with ".vcf" leaves ".vcf" and gives 0.
        // Without one, `exact` demands an empty rest, so "pb" gives 0 while "pbx" leaves "x" and
        // the search goes on.
        if (suffix != nullptr ? equals(rest, suffix) : (!exact || rest.length == 0)) return int(i);
    }
    return -1;
}

void freeName(Server* s) {
    ZB_Free(s->nameCopy);
    s->nameCopy = nullptr;
    s->componentCount = 0;
}

void freeSearchValue(Server* s) {
    ZB_Free(s->searchValue);
    s->searchValue = nullptr;
    s->searchValueLength = 0;
    s->searchValuePresent = 0;
}

// Splits the name (count without its NUL) at "/" into at most `limit` components.
ZB_STATUS splitName(Server* s, const uint16_t* chars, uint16_t count, uint16_t limit) {
    // Drops the parts of an earlier name first, so the count starts at zero; an empty name then
    // succeeds with no components, and the callers decide whether that is acceptable.
    freeName(s);
    if (count > 0 && chars[count - 1] == 0) count--;
    if (count == 0) return ZB_OK;
    if (chars[0] == '/') return ZB_OBEX_NOT_FOUND;
    s->nameCopy = static_cast<uint16_t*>(ZB_Malloc(sizeof(uint16_t) * count));
    if (s->nameCopy == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    std::memcpy(s->nameCopy, chars, sizeof(uint16_t) * count);
    uint16_t start = 0;
    // The loop runs one step past the last character so that the final part is closed as well.
    // "telecom/pb.vcf" has 14 characters: the slash at 7 gives start 0, length 7, and the step at
    // 14 gives start 8, length 6. A trailing or doubled slash yields an empty part, which no known
    // name matches.
    for (uint16_t i = 0; i <= count; ++i) {
        if (i < count && s->nameCopy[i] != '/') continue;
        if (s->componentCount == limit) {
            freeName(s);
            return ZB_OBEX_NOT_FOUND;
        }
        s->components[s->componentCount++] = Component{s->nameCopy + start, uint16_t(i - start)};
        start = uint16_t(i + 1);
    }
    return ZB_OK;
}

// The repository of the request's name and where the rest of it starts.
ZB_STATUS repositoryOf(const Server* s, uint32_t* repository, uint16_t* first) {
    *repository = s->repository;
    *first = 0;
    // Below telecom the folder already fixes the repository, so the name's leading parts are not
    // looked at.
    if (s->inTelecom) return ZB_OK;
    const Component* c = s->components;
    if (s->componentCount >= 3 && equals(c[0], "SIM1") && equals(c[1], "telecom")) {
        *repository = ZB_PBAP_REPOSITORY_SIM1;
        *first = 2;
        return ZB_OK;
    }
    // The repository stays that of the current folder: from the root this is the local one, but
    // inside the SIM1 folder "telecom/pb.vcf" means the SIM1 phone book.
    if (s->componentCount >= 2 && equals(c[0], "telecom")) {
        *first = 1;
        return ZB_OK;
    }
    return ZB_OBEX_NOT_FOUND;
}

// A listing or a phone book (".vcf") named by the request: the last
// component names it, within the repository the path gives.
ZB_STATUS checkPath(Server* s, bool phoneBook, uint32_t* repository, uint32_t* book) {
    // Inside a phone book a listing has to come without a name and means the current book. A
    // phone-book pull needs a path of two or more parts there, such as telecom/pb.vcf, and is
    // resolved by its last part below.
    if (s->inPhoneBook) {
        if (!phoneBook) {
            if (s->componentCount != 0) return ZB_OBEX_NOT_FOUND;
            *repository = s->repository;
            *book = s->phoneBook;
            return ZB_OK;
        }
        if (s->componentCount <= 1) return ZB_OBEX_NOT_FOUND;
    }
    if (s->componentCount == 0) return ZB_OBEX_NOT_FOUND;
    uint16_t first = 0;
    ZB_STATUS status = repositoryOf(s, repository, &first);
    if (status != ZB_OK) return status;
    // Local paths have at most two parts, telecom/pb.vcf, and SIM1 paths at most three,
    // SIM1/telecom/pb.vcf.
    if (s->componentCount >= (*repository == ZB_PBAP_REPOSITORY_LOCAL ? 3 : 4)) return ZB_OBEX_NOT_FOUND;
    const int index = phoneBookOf(s->components[s->componentCount - 1], phoneBook ? ".vcf" : nullptr, true);
    if (index < 0) return ZB_OBEX_NOT_FOUND;
    *book = uint32_t(index);
    return ZB_OK;
}

// Finds the book and the number of a single entry. In a phone-book folder the name is just the
// entry, as in 1A.vcf; elsewhere the part before it must name the book exactly, as in
// telecom/pb/1A.vcf. The outputs count only when ZB_OK is returned, because some are written
// before a later check fails.
ZB_STATUS checkEntry(Server* s, uint32_t* repository, uint32_t* book, uint32_t* index) {
    const Component* last = nullptr;
    if (s->inPhoneBook) {
        if (s->componentCount != 1) return ZB_OBEX_NOT_FOUND;
        *repository = s->repository;
        *book = s->phoneBook;
        last = &s->components[0];
    } else {
        if (s->componentCount < 2) return ZB_OBEX_NOT_FOUND;
        uint16_t first = 0;
        ZB_STATUS status = repositoryOf(s, repository, &first);
        if (status != ZB_OK) return status;
        if (*repository == ZB_PBAP_REPOSITORY_LOCAL && s->componentCount == 4) return ZB_OBEX_NOT_FOUND;
        const int pb = phoneBookOf(s->components[s->componentCount - 2], nullptr, true);
        if (pb < 0) return ZB_OBEX_NOT_FOUND;
        *book = uint32_t(pb);
        last = &s->components[s->componentCount - 1];
    }
    // Hexadecimal digits, then ".vcf"; at most 15 characters in all.
    if (last->length > 15 || last->length <= 4) return ZB_OBEX_NOT_FOUND;
    // The length test above leaves at least one character before the suffix, so this subtraction
    // cannot go below the start and a bare ".vcf" is refused.
    const Component suffix{last->chars + last->length - 4, 4};
    if (!equals(suffix, ".vcf")) return ZB_OBEX_NOT_FOUND;
    uint32_t value = 0;
    for (uint16_t i = 0; i + 4 < last->length; ++i) {
        const uint16_t ch = last->chars[i];
        uint32_t digit = 0;
        if (ch >= '0' && ch <= '9') digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
        else return ZB_OBEX_NOT_FOUND;
        // Leading zeros aside, no index takes more than 32 bits.
        if (value > 0x0FFFFFFF) return ZB_OBEX_NOT_FOUND;
        // The digits are hexadecimal in either case: 1A.vcf goes 0, 1, 1 * 16 + 10 = 26. The limit
        // tested just before guarantees that the multiplication by 16 still fits 32 bits.
        value = value * 16 + digit;
    }
    *index = value;
    return ZB_OK;
}

// ---- Application parameters ---------------------------------------------------------------------------

ZB_STATUS parseParameters(Server* s, const uint8_t* p, uint16_t n) {
    uint32_t at = 0;
    uint8_t tag = 0, len = 0;
    const uint8_t* v = nullptr;
    for (int more; (more = ZB_OBEX_NextTriplet(p, n, &at, &tag, &len, &v)) != 0;) {
        if (more < 0) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "PBAP: Application parameters are corrupted");
            return ZB_OBEX_PRECONDITION_FAILED;
        }
        switch (tag) {
        case 0x01:
            if (s->orderPresent) break;
            if (len != 1) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "PBAP: Order value has wrong length");
                return ZB_OBEX_PRECONDITION_FAILED;
            }
            if (v[0] > 2) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "PBAP: client sent invalid order value: %d\n", v[0]);
                return ZB_OBEX_PRECONDITION_FAILED;
            }
            s->order = v[0];
            s->orderPresent = 1;
            break;
        case 0x02:
            if (s->searchValuePresent) break;
            // At least one byte is requested, so an empty search value does not depend on what an
            // allocation of size zero returns and a null result can only mean lack of memory.
            s->searchValue = static_cast<uint8_t*>(ZB_Malloc(len > 0 ? len : 1));
            if (s->searchValue == nullptr) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Failed to allocate memory for SearchValue");
                return ZB_STATUS_OUT_OF_MEMORY;
            }
            if (len > 0) std::memcpy(s->searchValue, v, len);
            s->searchValueLength = len;
            s->searchValuePresent = 1;
            break;
        case 0x03:
            if (s->searchAttributePresent) break;
            if (len != 1) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "PBAP: SearchAttribute value has wrong length");
                return ZB_OBEX_PRECONDITION_FAILED;
            }
            s->searchAttribute = v[0];
            s->searchAttributePresent = 1;
            break;
        case 0x04:
            if (s->maxListCountPresent) break;
            if (len != 2) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "PBAP: MaxListCount value has wrong length");
                return ZB_OBEX_PRECONDITION_FAILED;
            }
            // Two-byte values arrive high byte first: 00 0A is 10. The present flag matters here,
            // because an explicit 0 turns the request into a size request in startRequest.
            s->maxListCount = uint16_t((v[0] << 8) | v[1]);
            s->maxListCountPresent = 1;
            break;
        case 0x05:
            if (s->listStartOffsetPresent) break;
            if (len != 2) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "PBAP: ListStartOffset value has wrong length");
                return ZB_OBEX_PRECONDITION_FAILED;
            }
            s->listStartOffset = uint16_t((v[0] << 8) | v[1]);
            s->listStartOffsetPresent = 1;
            break;
        case 0x06:
            if (s->filterPresent) break;
            if (len != 8) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "PBAP: Filter value has wrong length");
                return ZB_OBEX_PRECONDITION_FAILED;
            }
            // Eight bytes, high byte first, split into two 32-bit halves. The casts come before
            // the shifts because shifting a promoted int by 24 could reach its sign bit.
            s->filterHigh = (uint32_t(v[0]) << 24) | (uint32_t(v[1]) << 16) | (uint32_t(v[2]) << 8) | v[3];
            s->filterLow = (uint32_t(v[4]) << 24) | (uint32_t(v[5]) << 16) | (uint32_t(v[6]) << 8) | v[7];
            s->filterPresent = 1;
            break;
        case 0x07:
            if (s->formatPresent) break;
            if (len != 1) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "PBAP: Format has wrong length");
                return ZB_OBEX_PRECONDITION_FAILED;
            }
            if (v[0] > 1) {
                ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "PBAP: client sent invalid Format: %d\n", v[0]);
                return ZB_OBEX_PRECONDITION_FAILED;
            }
            s->format = v[0];
            s->formatPresent = 1;
            break;
        default: break; // skipped by its length
        }
    }
    return ZB_OK;
}

bool typeIs(const ZB_OBEX_HEADER& h, const char* type) {
    const size_t n = std::strlen(type);
    // A prefix match without regard to case, so a terminating NUL counted in the header does no
    // harm. It also means that a longer type matches its shorter beginning.
    return h.value.bytes.len >= n && ZB_StrNCaseCmp(reinterpret_cast<const char*>(h.value.bytes.data), type, uint32_t(n)) == 0;
}

ZB_STATUS parseHeaders(Server* s, const ZB_OBEX_HEADER_LIST* list) {
    for (uint8_t i = 0; i < list->count; ++i) {
        const ZB_OBEX_HEADER& h = list->headers[i];
        ZB_STATUS status = ZB_OK;
        if (h.id == ZB_OBEX_HDR_APP_PARAMS) {
            status = parseParameters(s, h.value.bytes.data, h.value.bytes.len);
        } else if (h.id == ZB_OBEX_HDR_TYPE) {
            // The listing type has to be tested before the entry type: "x-bt/vcard" is a prefix of
            // "x-bt/vcard-listing", and in the other order a listing request would be taken for an
            // entry.
            if (h.value.bytes.len > 0 && typeIs(h, "x-bt/vcard-listing")) s->objectType = kListing;
            else if (h.value.bytes.len > 0 && typeIs(h, "x-bt/vcard")) s->objectType = kEntry;
            else if (h.value.bytes.len > 0 && typeIs(h, "x-bt/phonebook")) s->objectType = kPhoneBook;
            else status = ZB_OBEX_ACCESS_DENIED;
        } else if (h.id == ZB_OBEX_HDR_NAME && s->nameCopy == nullptr) {
            // The first name that has content is kept; a later Name header of the same request is
            // ignored because nameCopy is then set.
            status = splitName(s, h.value.text.chars, h.value.text.count, kMaxComponents);
        }
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, status, "Failed to parse OBEX header");
            return status;
        }
    }
    return ZB_OK;
}

// ---- Objects ------------------------------------------------------------------------------------

struct CloseArg {
    void* object;
    ZB_STATUS status;
    uint16_t handle;
};

// Runs after closeObject has returned, when the server may have been deregistered, so gServer is
// tested again and the values come from the argument, not from the server's present object and
// handle.
void runClose(ZB_DispatchArg* arg) {
    CloseArg c{};
    std::memcpy(&c, arg->data, sizeof c);
    if (gServer != nullptr && gServer->ops->close != nullptr) gServer->ops->close(c.object, c.status, c.handle);
}

// Closes the open object on the next dispatcher turn.
void closeObject(Server* s, ZB_STATUS status) {
    if (s->object == nullptr) return;
    CloseArg c{s->object, status, s->handle};
    // Cleared before the close is scheduled: a read answer that still arrives for the old object
    // no longer matches in readDone and is dropped.
    s->object = nullptr;
    const ZB_DispatchArg arg{int16_t(sizeof c), &c};
    if (ZB_Dispatch_RegisterFunc(runClose, &arg, nullptr) != ZB_OK) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Failed to register deferred close");
        // With no dispatcher turn to wait for, the object is closed right here, since nothing else
        // still remembers it.
        if (s->ops->close != nullptr) s->ops->close(c.object, status, c.handle);
    }
}

void endRequest(Server* s) {
    freeName(s);
    freeSearchValue(s);
    s->requestIncomplete = 0;
}

bool objectOpen(const Server* s) {
    return s->state == ZB_PBAP_PHONEBOOK_OPEN || s->state == ZB_PBAP_LISTING_OPEN || s->state == ZB_PBAP_ENTRY_OPEN;
}

// A failed send closes the open object.
void sendFailed(Server* s) {
    // Back in the connected state the next GET is parsed as a new request; left open, it would be
    // taken for a call for the next chunk of an object that is gone.
    closeObject(s, ZB_OBEX_ERROR);
    s->state = ZB_PBAP_CONNECTED;
}

// The application's answer to ops->read, given within that call or later. The checks drop an
// answer that comes after the server, the transfer or the object has gone.
void readDone(void* object, const uint8_t* bytes, uint16_t length, ZB_STATUS status) {
    Server* s = gServer;
    if (s == nullptr || !objectOpen(s) || object != s->object) return;
    ZB_OBEX_HEADER body{};
    ZB_OBEX_HEADER_LIST list{&body, 1};
    ZB_STATUS sent = ZB_OK;
    if (status == ZB_OK) {
        body = ZB_OBEX_BytesHeader(ZB_OBEX_HDR_BODY, bytes, length);
        sent = ZB_OBEXSRV_GetResponse(s->handle, &list, ZB_OBEX_CONTINUE);
    } else if (status == ZB_STATUS_END_OF_FILE) {
        // The last chunk ends the answer with ZB_OK, but the object and the open state stay until
        // obexGetInd is told that the GET is over and closes them.
        body = ZB_OBEX_BytesHeader(ZB_OBEX_HDR_END_OF_BODY, bytes, length);
        sent = ZB_OBEXSRV_GetResponse(s->handle, &list, ZB_OK);
    } else {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "File read error");
        closeObject(s, status);
        s->state = ZB_PBAP_CONNECTED;
        const ZB_STATUS e = ZB_OBEXSRV_GetResponse(s->handle, nullptr, status);
        if (e != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, e, "Failed to inform client of Read Failure (%!)", e);
        return;
    }
    if (sent != ZB_OK) sendFailed(s);
}

// The application's answer to an open call. Success sends a first answer without body data and
// waits: the first read happens when the client asks on. On failure there is no object to close,
// so the state returns to connected and the status goes to the client.
void openDone(void* object, ZB_STATUS status) {
    Server* s = gServer;
    if (s == nullptr || !objectOpen(s)) return;
    if (status == ZB_OK && object == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Invalid handle");
        status = ZB_STATUS_INVALID_PARAMETERS;
    }
    if (status != ZB_OK) {
        s->state = ZB_PBAP_CONNECTED;
        const ZB_STATUS e = ZB_OBEXSRV_GetResponse(s->handle, nullptr, status);
        if (e != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, e, "Failed to inform the client of the open failure (%!)", e);
        freeSearchValue(s);
        return;
    }
    s->object = object;
    // Tag, length 1, value: two new missed calls give 09 01 02. The bytes sit in the server
    // because a local array would be gone before the link has read it.
    uint8_t* missed = s->answerParams;
    missed[0] = 0x09;
    missed[1] = 0x01;
    missed[2] = s->newMissedCalls;
    ZB_OBEX_HEADER params = ZB_OBEX_BytesHeader(ZB_OBEX_HDR_APP_PARAMS, missed, 3);
    ZB_OBEX_HEADER_LIST list{&params, 1};
    const bool withMissed = s->addMissedCalls && s->state != ZB_PBAP_ENTRY_OPEN;
    if (ZB_OBEXSRV_GetResponse(s->handle, withMissed ? &list : nullptr, ZB_OBEX_CONTINUE) != ZB_OK) sendFailed(s);
}

// Turns the parsed request into a size indication or an open call. ZB_OK means that the answer
// comes later through GetSizeResponse or openDone; another status means that nothing was opened,
// and the state is connected.
ZB_STATUS startRequest(Server* s) {
    uint32_t repository = 0, book = 0, index = 0;
    ZB_STATUS status = ZB_OK;
    // An explicit MaxListCount of 0 asks for the size, and no object is opened. An absent one does
    // not land here, as it stands at 0xFFFF with its flag clear.
    if (s->maxListCountPresent && s->maxListCount == 0) {
        status = checkPath(s, s->objectType != kListing, &repository, &book);
        if (status != ZB_OK) return status;
        s->addMissedCalls = book == ZB_PBAP_MCH;
        // Set before the indication because the application may call ZB_PBAPServer_GetSizeResponse
        // from inside it, and that call is refused in a different state.
        s->state = ZB_PBAP_SIZE_WAITING;
        if (s->sizeInd != nullptr) s->sizeInd(s->handle, repository, book);
        return ZB_OK;
    }
    switch (s->objectType) {
    case kListing:
        status = checkPath(s, false, &repository, &book);
        if (status != ZB_OK) break;
        // The open state must precede the call in all three cases: openDone may run inside it and
        // ignores answers when no open state is set. For the same reason addMissedCalls is decided
        // first.
        s->state = ZB_PBAP_LISTING_OPEN;
        s->addMissedCalls = book == ZB_PBAP_MCH;
        status = s->ops->openListing(repository, book, s->order, s->searchAttribute, s->searchValue, s->searchValueLength,
                                     s->maxListCount, s->listStartOffset, openDone, s->handle);
        break;
    case kPhoneBook:
        status = checkPath(s, true, &repository, &book);
        if (status != ZB_OK) break;
        s->state = ZB_PBAP_PHONEBOOK_OPEN;
        s->addMissedCalls = book == ZB_PBAP_MCH;
        status = s->ops->openPhoneBook(repository, book, s->filterHigh, s->filterLow, s->format, s->maxListCount,
                                       s->listStartOffset, openDone, s->handle);
        break;
    default:
        status = checkEntry(s, &repository, &book, &index);
        if (status != ZB_OK) break;
        s->state = ZB_PBAP_ENTRY_OPEN;
        s->addMissedCalls = 0;
        status = s->ops->openEntry(repository, book, index, s->filterHigh, s->filterLow, s->format, openDone, s->handle);
        break;
    }
    if (status != ZB_OK) s->state = ZB_PBAP_CONNECTED;
    return status;
}

// ---- OBEX indications ---------------------------------------------------------------------------

void obexConnectInd(uint16_t handle, bool authRequested, const uint8_t* userId, uint8_t userIdLength) {
    Server* s = gServer;
    ZB_STATUS refusal = ZB_OK;
    uint8_t address[6] = {};
    if (s == nullptr) {
        // Before Register has stored the server, or after Deregister has cleared it, a client is
        // turned away here.
        refusal = ZB_OBEX_SERVICE_UNAVAILABLE;
    } else if (s->state != ZB_PBAP_NOT_CONNECTED || (s->handle != handle && s->handle != 0xFFFF)) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "PBAP server already in use");
        refusal = ZB_STATUS_NO_RESOURCES;
    } else if (ZB_OBEXSRV_GetClientAddress(handle, address) != ZB_OK) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Failed to get client address");
        refusal = ZB_PBAP_CLIENT_ADDR_ERROR;
    }
    if (refusal != ZB_OK) {
        if (ZB_OBEXSRV_AcceptConnect(handle, false, refusal) != ZB_OK)
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Failed to inform client of connection failure");
        return;
    }
    // Both fields are stored before the callback, since the application may answer inside it and
    // AcceptConnection and AuthenticationRsp check them.
    s->authPending = authRequested;
    s->handle = handle;
    s->connectInd(address, authRequested, userId, userIdLength, handle);
}

void obexDisconnectInd(uint16_t handle) {
    Server* s = gServer;
    if (s == nullptr || handle != s->handle) return;
    // Comes before the handle is reset because the close argument carries it. The state is then
    // cleared ahead of disconnectInd, so the application sees a server that is already free.
    closeObject(s, ZB_OBEX_NOT_CONNECTED);
    endRequest(s);
    s->state = ZB_PBAP_NOT_CONNECTED;
    s->handle = 0xFFFF;
    s->disconnectInd(handle);
}

// Serves three situations: a request or one more packet of it, the client's call for the next
// chunk of an open object, and the end of the GET. Returning an error means the request was not
// started; once an object is being opened, answers go out through openDone and readDone.
ZB_STATUS obexGetInd(uint16_t handle, ZB_OBEX_HEADER_LIST* list, ZB_STATUS status) {
    Server* s = gServer;
    if (s == nullptr || handle != s->handle) return ZB_OBEX_SERVICE_UNAVAILABLE;
    if (list != nullptr && (status == ZB_OBEXSRV_INCOMPLETE_GET || status == ZB_OBEX_CONTINUE)) {
        // A new request starts from defaults. A continued one skips this block, so the name and
        // parameters of its earlier packets survive.
        if (!s->requestIncomplete) {
            if (objectOpen(s)) {
                // The client asks for the next chunk.
                if (s->ops->read(s->object, s->maxBody, readDone, handle) != ZB_OK &&
                    ZB_OBEXSRV_GetResponse(handle, nullptr, ZB_OBEX_CONTINUE) != ZB_OK)
                    ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Failed to inform client of read failure");
                return ZB_OK;
            }
            // No object is open at this point, so a state other than connected means that a size
            // answer is still due or the connection has not been accepted.
            if (s->state != ZB_PBAP_CONNECTED) return ZB_OBEX_OPERATION_IN_PROGRESS;
            freeSearchValue(s);
            freeName(s);
            // The kind used when the request has no Type header.
            s->objectType = kEntry;
            s->maxListCount = 0xFFFF;
            s->orderPresent = s->searchAttributePresent = s->maxListCountPresent = 0;
            s->listStartOffsetPresent = s->filterPresent = s->formatPresent = 0;
            s->order = s->searchAttribute = s->format = 0;
            s->listStartOffset = 0;
            s->filterHigh = s->filterLow = 0;
            s->addMissedCalls = 0;
        }
        ZB_STATUS result = parseHeaders(s, list);
        if (result == ZB_OK && status == ZB_OBEXSRV_INCOMPLETE_GET) {
            // More headers are to come: the client is told to continue and the function returns
            // with the name and search value kept. If that answer cannot be sent, the request is
            // dropped below.
            s->requestIncomplete = 1;
            result = ZB_OBEXSRV_GetResponse(handle, nullptr, ZB_OBEX_CONTINUE);
            if (result != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, result, "Failed to send OBEX GET repsonse");
            if (result == ZB_OK) return ZB_OK;
        }
        if (result == ZB_OK) {
            s->requestIncomplete = 0;
            result = startRequest(s);
        }
        // The path has been resolved to numbers by now, so the name can go. The search value stays
        // after a successful start because openListing received a pointer to it and may finish
        // later; endRequest frees it.
        freeName(s);
        if (result != ZB_OK) {
            s->requestIncomplete = 0;
            freeSearchValue(s);
            s->state = ZB_PBAP_CONNECTED;
        }
        return result;
    }
    // The GET is over: finished, aborted, lost or failed.
    if (!s->requestIncomplete && objectOpen(s)) closeObject(s, status);
    endRequest(s);
    // After a disconnect the state must not be raised to connected again by a late end of the GET.
    if (s->state != ZB_PBAP_NOT_CONNECTED) s->state = ZB_PBAP_CONNECTED;
    return ZB_OK;
}

// Pushing objects is not offered: a PUT with headers is refused, and a call without a list has
// nothing to refuse.
ZB_STATUS obexPutInd(uint16_t, ZB_OBEX_HEADER_LIST* list, ZB_STATUS) {
    return list != nullptr ? ZB_OBEX_BAD_REQUEST : ZB_OK;
}

// A name goes down from the current folder, backUp without a name goes one folder up, and neither
// returns to the root. Creating folders is refused. A name takes precedence when backUp is given
// with it.
ZB_STATUS setPath(Server* s, const uint16_t* name, uint16_t count, bool backUp, bool create) {
    if (create) return ZB_OBEX_ACCESS_DENIED;
    if (name != nullptr && count > 0) {
        if (s->inPhoneBook) return ZB_OBEX_NOT_FOUND;
        ZB_STATUS status = splitName(s, name, count, 3);
        if (status != ZB_OK) return status;
        // SIM1/telecom/pb is the deepest folder, so from depth 1 a path of three parts is refused
        // at once, since 1 + 3 exceeds 3.
        if (s->depth + s->componentCount > 3) {
            freeName(s);
            return ZB_OBEX_NOT_FOUND;
        }
        // Applied to a copy: a path that fails half-way leaves the folder as it was.
        Server next = *s;
        for (uint16_t i = 0; i < s->componentCount && status == ZB_OK; ++i) {
            const Component& c = s->components[i];
            // From the root the first part chooses the repository. "telecom" enters the local one
            // directly, while "SIM1" sets just the repository and expects "telecom" as the next
            // part; that is why local phone books lie at depth 2 and those of SIM1 at depth 3.
            if (next.depth == 0) {
                if (equals(c, "SIM1")) next.repository = ZB_PBAP_REPOSITORY_SIM1;
                else if (equals(c, "telecom")) next.repository = ZB_PBAP_REPOSITORY_LOCAL, next.inTelecom = 1;
                else status = ZB_OBEX_NOT_FOUND;
            } else if (next.depth == 1) {
                if (next.repository == ZB_PBAP_REPOSITORY_SIM1 && !next.inTelecom) {
                    if (equals(c, "telecom")) next.inTelecom = 1;
                    else status = ZB_OBEX_NOT_FOUND;
                } else {
                    const int pb = phoneBookOf(c, nullptr, true);
                    if (pb < 0) status = ZB_OBEX_NOT_FOUND;
                    else next.inPhoneBook = 1, next.phoneBook = uint32_t(pb);
                }
            } else if (next.depth == 2 && next.repository == ZB_PBAP_REPOSITORY_SIM1 && !next.inPhoneBook) {
                const int pb = phoneBookOf(c, nullptr, true);
                if (pb < 0) status = ZB_OBEX_NOT_FOUND;
                else next.inPhoneBook = 1, next.phoneBook = uint32_t(pb);
            } else {
                status = ZB_OBEX_NOT_FOUND;
            }
            if (status == ZB_OK) next.depth++;
        }
        freeName(s);
        if (status != ZB_OK) return status;
        // Only the folder fields are taken over. The copy's name pointer refers to memory that
        // freeName has just released and must not be copied back.
        s->repository = next.repository;
        s->inTelecom = next.inTelecom;
        s->inPhoneBook = next.inPhoneBook;
        s->phoneBook = next.phoneBook;
        s->depth = next.depth;
        return ZB_OK;
    }
    if (backUp) {
        if (s->depth == 0) return ZB_OBEX_NOT_FOUND;
        // The phone book is tested first because depth 2 is ambiguous: it is telecom/pb locally
        // but SIM1/telecom on the SIM. From SIM1/telecom/pb the steps clear inPhoneBook, then
        // inTelecom, and at depth 1 the repository returns to local.
        if (s->inPhoneBook) {
            s->inPhoneBook = 0;
        } else if (s->depth == 1) {
            s->inTelecom = 0;
            s->repository = ZB_PBAP_REPOSITORY_LOCAL;
        } else if (s->depth == 2 && s->repository == ZB_PBAP_REPOSITORY_SIM1) {
            s->inTelecom = 0;
        }
        s->depth--;
        return ZB_OK;
    }
    s->repository = ZB_PBAP_REPOSITORY_LOCAL;
    s->inTelecom = s->inPhoneBook = 0;
    s->depth = 0;
    return ZB_OK;
}

ZB_STATUS obexSetPathInd(uint16_t handle, const uint16_t* name, uint16_t count, bool backUp, bool create) {
    Server* s = gServer;
    if (s == nullptr || handle != s->handle) return ZB_OBEX_SERVICE_UNAVAILABLE;
    // The result reaches the client through the confirmation, so a refused path still returns
    // ZB_OK to OBEX; an error is returned only when no confirmation was attempted.
    const ZB_STATUS result = setPath(s, name, count, backUp, create);
    const ZB_STATUS sent = ZB_OBEXSRV_SetPathConfirm(handle, result);
    if (sent != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, sent, "Failed to confirm (%!) the set path operation with the client", result);
    return ZB_OK;
}

const ZB_OBEXSRV_CALLBACKS kObexCallbacks = {obexConnectInd, obexDisconnectInd, obexGetInd, obexPutInd, obexSetPathInd};

// Must run after the connection's handle is set. In the PBAP test a client maximum of 1024 gives
// bodies of up to 1018 bytes.
void setMaxBody(Server* s) {
    const uint16_t n = ZB_OBEXSRV_GetMaxBodySize(s->handle);
    s->maxBody = n < kMaxBody ? n : kMaxBody;
}

// Frees memory only; an open object has to be closed and the registrations undone beforehand.
void release(Server* s) {
    endRequest(s);
    ZB_Free(s);
}

} // namespace

// Registers with OBEX, then SDP, then adds the class-of-device bit. sizeInd and ops->close may be
// null; the other callbacks, attributes and serverChannel are required. The ops table is kept by
// pointer, so it must live until Deregister.
ZB_STATUS ZB_PBAPServer_Register(uint32_t authMode, ZB_PBAP_CONNECT_IND_CB connectInd,
                                 ZB_PBAP_DISCONNECT_IND_CB disconnectInd, ZB_PBAP_SIZE_IND_CB sizeInd,
                                 const ZB_PBAP_OBJECT_OPS* ops, const ZB_SDPDB_ATTRIBUTE* attributes,
                                 uint16_t attributeCount, uint32_t* sdpHandle, uint8_t* serverChannel,
                                 uint8_t repositories) {
    if (connectInd == nullptr || disconnectInd == nullptr || ops == nullptr || attributes == nullptr ||
        serverChannel == nullptr || repositories >= 4 || ops->openListing == nullptr || ops->openPhoneBook == nullptr ||
        ops->openEntry == nullptr || ops->read == nullptr)
        return ZB_STATUS_INVALID_PARAMETERS;
    if (gServer != nullptr) return ZB_STATUS_ALREADY_REGISTERED;
    auto* s = static_cast<Server*>(ZB_Calloc(sizeof(Server)));
    if (s == nullptr) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Failed to allocate memory for PBAP server structure");
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    s->ops = ops;
    s->connectInd = connectInd;
    s->disconnectInd = disconnectInd;
    s->sizeInd = sizeInd;
    s->handle = 0xFFFF;
    const auto* config = static_cast<const uint8_t*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_PBAP));
    // Channel 13 is used when there is no configuration or its first byte is 0. The variable is
    // passed to OBEX by address, and what it holds after the call is what goes into the record and
    // to the caller.
    uint8_t channel = config != nullptr && config[0] != 0 ? config[0] : 13;
    ZB_STATUS status = ZB_OBEXSRV_RegisterServer(kTarget, 16, &kObexCallbacks, authMode, &channel, &kPolicy);
    if (status == ZB_OK) {
        s->serverChannel = channel;
        ZB_OBEX_InitServiceRecord(&s->record, 0x112F, channel, 0x1130, 0x0100);
        ZB_OBEX_AddRecordByte(&s->record, 0x0314, repositories);
        const ZB_SDPDB_RECORD record = {s->record.attributes, s->record.count, attributes, attributeCount};
        status = ZB_SDPDB_AddServiceRecord(&record, &s->sdpHandle);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_SDPDB_AddServiceRecord failed: %!", status);
            // Undoes the OBEX registration, which would otherwise stay behind with no server to
            // serve it.
            ZB_OBEXSRV_DeregisterServer(channel);
        }
    }
    if (status != ZB_OK) {
        ZB_LOG(ZB_LOG_ERROR, kLog, status, "ZB_PBAPServer_Register failed");
        release(s);
        return status;
    }
    ZB_DEVMGR_AddServiceClass(kObjectTransfer);
    *serverChannel = channel;
    if (sdpHandle != nullptr) *sdpHandle = s->sdpHandle;
    // Published last, after the steps that can fail, so a failed registration leaves gServer null
    // and Register can be called again.
    gServer = s;
    return ZB_OK;
}

ZB_STATUS ZB_PBAPServer_Deregister(void) {
    Server* s = gServer;
    if (s == nullptr) return ZB_STATUS_NOT_REGISTERED;
    // A failure here is reported as the result but stops nothing: the service class, the record
    // and the memory are released regardless.
    ZB_STATUS status = ZB_OBEXSRV_DeregisterServer(s->serverChannel);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, status, "Error deregistering server");
    if (ZB_DEVMGR_RemoveServiceClass(kObjectTransfer) != ZB_OK)
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Error deregistering service class");
    if (ZB_SDPDB_RemoveServiceRecord(s->sdpHandle) != ZB_OK) ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Error removing service record");
    gServer = nullptr;
    // Closed directly, because a deferred close would find gServer null and skip the callback.
    // gServer is cleared first, so calls the application makes from the callback are told that no
    // server is registered.
    if (s->object != nullptr && s->ops->close != nullptr) s->ops->close(s->object, ZB_OBEX_NOT_CONNECTED, s->handle);
    release(s);
    return status;
}

ZB_STATUS ZB_PBAPServer_AcceptConnection(uint16_t handle, uint8_t newMissedCalls, bool accept) {
    Server* s = gServer;
    if (s == nullptr) return ZB_STATUS_NOT_INITIALIZED;
    if (s->state != ZB_PBAP_NOT_CONNECTED || handle != s->handle) return ZB_OBEX_INVALID_OPERATION;
    // Accepting starts the client at the root of the local repository. While a password is still
    // owed, accept does not help: the call falls through to the refusal below, and the application
    // must use AuthenticationRsp instead.
    if (accept && !s->authPending) {
        s->repository = ZB_PBAP_REPOSITORY_LOCAL;
        s->depth = 0;
        s->inTelecom = s->inPhoneBook = 0;
        s->newMissedCalls = newMissedCalls;
        const ZB_STATUS status = ZB_OBEXSRV_AcceptConnect(handle, true, ZB_OK);
        if (status != ZB_OK) {
            ZB_LOG(ZB_LOG_ERROR, kLog, status, "PBAP: Failed to accept connection");
            return status;
        }
        // Set only after OBEX took the accept; on failure the server stays unconnected and keeps
        // the handle until the disconnect indication.
        s->state = ZB_PBAP_CONNECTED;
        setMaxBody(s);
        return ZB_OK;
    }
    const ZB_STATUS status = ZB_OBEXSRV_AcceptConnect(handle, false, ZB_OBEX_ACCESS_DENIED);
    if (status != ZB_OK) ZB_LOG(ZB_LOG_ERROR, kLog, status, "Failed to inform client of connection rejection");
    return status;
}

ZB_STATUS ZB_PBAPServer_AuthenticationRsp(uint16_t, const uint8_t* userId, uint8_t userIdLength, const char* password) {
    Server* s = gServer;
    if (s == nullptr) return ZB_STATUS_NOT_INITIALIZED;
    if (s->state != ZB_PBAP_NOT_CONNECTED || !s->authPending) return ZB_OBEX_INVALID_OPERATION;
    // One answer per challenge: a second call is refused until another connect indication asks for
    // authentication. Clearing it before the call keeps a request raised during the call from
    // being overwritten.
    s->authPending = 0;
    const ZB_STATUS status = ZB_OBEXSRV_AuthenticationRsp(s->handle, userId, userIdLength, password, true);
    // A client that only challenged this server is accepted by that answer:
    // no second connect indication follows, so the connection starts here.
    const ZB_OBEXSRV_CONTEXT* obex = s->handle < ZB_OBEXSRV_MAX_CONNECTIONS ? ZB_OBEXSRV_ConnectionSlots[s->handle] : nullptr;
    if (status == ZB_OK && obex != nullptr && obex->state == ZB_OBEXSRV_CONNECT_SENDING) {
        s->repository = ZB_PBAP_REPOSITORY_LOCAL;
        s->depth = 0;
        s->inTelecom = s->inPhoneBook = 0;
        s->state = ZB_PBAP_CONNECTED;
    }
    setMaxBody(s);
    return status;
}

// Only starts the disconnect. The object, the folder state and the handle are dealt with when OBEX
// reports it through obexDisconnectInd.
ZB_STATUS ZB_PBAPServer_Disconnect(uint16_t handle) {
    Server* s = gServer;
    if (s == nullptr) return ZB_STATUS_NOT_INITIALIZED;
    if (handle != s->handle) return ZB_STATUS_INVALID_PARAMETERS;
    if (s->state == ZB_PBAP_NOT_CONNECTED) return ZB_OBEX_NOT_CONNECTED;
    return ZB_OBEXSRV_ForceDisconnect(handle);
}

// Answers the pending size indication, once: the state leaves ZB_PBAP_SIZE_WAITING before sending,
// so a repeated call is logged and refused. The handle argument is not used.
ZB_STATUS ZB_PBAPServer_GetSizeResponse(uint16_t, uint16_t size, ZB_STATUS status) {
    Server* s = gServer;
    if (s == nullptr || s->state != ZB_PBAP_SIZE_WAITING) {
        static const char* const kStates[] = {"not connected", "connected", "phone book open", "size request",
                                              "listing open", "entry open"};
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Server state is %s, ignoring getsize response",
                    s == nullptr ? "not registered" : kStates[s->state % 6]);
        return ZB_PBAP_SERVER_SIZE_ERROR;
    }
    s->state = ZB_PBAP_CONNECTED;
    if (status != ZB_OK) return ZB_OBEXSRV_GetResponse(s->handle, nullptr, status);
    uint8_t* params = s->answerParams;
    // The size goes high byte first. A size of 4 gives 08 02 00 04; for the missed-call book, size
    // 1 with two new calls gives 08 02 00 01 09 01 02. All seven bytes are copied, and the header
    // length of 4 or 7 decides how many are sent.
    const uint8_t bytes[7] = {0x08, 0x02, uint8_t(size >> 8), uint8_t(size), 0x09, 0x01, s->newMissedCalls};
    std::memcpy(params, bytes, sizeof bytes);
    ZB_OBEX_HEADER h = ZB_OBEX_BytesHeader(ZB_OBEX_HDR_APP_PARAMS, params, s->addMissedCalls ? 7 : 4);
    ZB_OBEX_HEADER_LIST list{&h, 1};
    return ZB_OBEXSRV_GetResponse(s->handle, &list, ZB_OK);
}

// An unregistered server reads as not connected, so this value alone does not tell whether
// Register has succeeded.
uint32_t ZB_PBAPServer_GetState(void) { return gServer != nullptr ? gServer->state : ZB_PBAP_NOT_CONNECTED; }

const ZB_OBEXSRV_CALLBACKS* ZB_PBAPServer_ObexCallbacksForTesting(void) { return &kObexCallbacks; }
