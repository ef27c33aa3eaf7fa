// Service capabilities: the bounded reader and writer, parsing, encoding,
// copying and merging.
#include <cstring>

#include "bluetooth/stack/profiles/avdtp/zb_avdtp_internal.h"

using namespace avdtp;

namespace {

// Tells whether the data pointer of a record is its own heap block. For recovery, third is a plain
// value and not a length, so freeing and copying must ask here before they touch data.
bool ownsData(uint8_t category) {
    return category != ZB_AVDTP_CAT_MEDIA_TRANSPORT && category != ZB_AVDTP_CAT_REPORTING &&
           category != ZB_AVDTP_CAT_RECOVERY && category != ZB_AVDTP_CAT_DELAY_REPORTING;
}

// Categories whose zero-length entries are counted once however often they repeat.
bool countedOnce(uint8_t category) {
    // ParseCaps uses these categories as a bit number and as an index into onceIndex, which has
    // room for 0 to 8. A larger category added here needs a larger array there.
    return category == 0 || category == ZB_AVDTP_CAT_MEDIA_TRANSPORT || category == ZB_AVDTP_CAT_REPORTING ||
           category == ZB_AVDTP_CAT_DELAY_REPORTING;
}

// Stores the length in third and a private copy of the bytes in data. An empty payload leaves data
// null and counts as success; on a failed allocation data is null as well, so the record can still
// go through the normal freeing.
bool copyData(ZB_AVDTP_CAP* cap, const uint8_t* bytes, uint8_t length) {
    cap->third = length;
    cap->data = nullptr;
    if (length == 0) return true;
    cap->data = static_cast<uint8_t*>(ZB_Malloc(length));
    if (cap->data == nullptr) return false;
    std::memcpy(cap->data, bytes, length);
    return true;
}

// The data of a capability; one that claims bytes it does not hold still
// keeps the length it announced (zeros).
void writeData(ZB_AVDTP_WRITER* w, const ZB_AVDTP_CAP& c) {
    if (c.data != nullptr) {
        ZB_AVDTP_WriteBytes(w, c.data, c.third);
        return;
    }
    for (uint8_t k = 0; k < c.third; ++k) ZB_AVDTP_WriteU8(w, 0);
}

} // namespace

uint8_t ZB_AVDTP_ReadU8(ZB_AVDTP_READER* r) {
    if (r->pos >= r->length) {
        // The flag is never cleared here, so a caller may read several fields in a row and test
        // bad once at the end. The 0 returned is only a filler.
        r->bad = true;
        return 0;
    }
    return r->data[r->pos++];
}

// Returns a pointer into the reader's own buffer, not a copy, so it is valid only as long as that
// buffer.
const uint8_t* ZB_AVDTP_ReadBytes(ZB_AVDTP_READER* r, uint16_t n) {
    if (ZB_AVDTP_ReaderLeft(*r) < n) {
        r->bad = true;
        // Moving to the end makes the following byte reads fail too, instead of taking the rest of
        // a truncated record for a new one.
        r->pos = r->length;
        return nullptr;
    }
    const uint8_t* p = r->data + r->pos;
    r->pos = static_cast<uint16_t>(r->pos + n);
    return p;
}

void ZB_AVDTP_WriteU8(ZB_AVDTP_WRITER* w, uint8_t value) { ZB_AVDTP_WriteBytes(w, &value, 1); }

void ZB_AVDTP_WriteBytes(ZB_AVDTP_WRITER* w, const uint8_t* bytes, uint16_t n) {
    if (w->size - w->pos < n) {
        // A write that does not fit is dropped whole and the position stays. A shorter write may
        // still succeed afterwards, so the output is complete only if bad is still false at the
        // end.
        w->bad = true;
        return;
    }
    if (n != 0) std::memcpy(w->data + w->pos, bytes, n);
    w->pos = static_cast<uint16_t>(w->pos + n);
}

// Parses category, length and payload records in two passes: the first counts them to size the
// array, the second rewinds and fills it. The bytes 01 00 07 06 00 00 21 15 02 35 give two
// records, a media transport and a codec with first 0, second 0, third 4 and four data bytes. On
// success the caller owns the array and releases it with ZB_AVDTP_FreeCaps; empty input succeeds
// with a null array, and on an error the outputs stay null and 0.
uint8_t ZB_AVDTP_ParseCaps(ZB_AVDTP_READER* reader, ZB_AVDTP_CAP** caps, uint8_t* count) {
    ZB_LOG_TEXT(ZB_LOG_DEBUG, kLog, "ParseCaps");
    *caps = nullptr;
    *count = 0;
    const uint16_t start = reader->pos;
    // First pass: how many records.
    uint32_t seen = 0; // bit per counted-once category
    unsigned total = 0;
    while (ZB_AVDTP_ReaderLeft(*reader) != 0 && !reader->bad) {
        const uint8_t category = ZB_AVDTP_ReadU8(reader);
        const uint8_t losc = ZB_AVDTP_ReadU8(reader);
        ZB_AVDTP_ReadBytes(reader, losc);
        if (reader->bad) break;
        // Both passes must agree on what counts as a repeat, or the array would not match the
        // records. An entry with a payload is counted separately even in these categories; the
        // second pass then rejects it, except for category 0, which may carry data.
        if (countedOnce(category) && losc == 0) {
            const uint32_t bit = 1u << category;
            if ((seen & bit) == 0) {
                seen |= bit;
                ++total;
            }
        } else {
            ++total;
        }
    }
    if (reader->bad) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ParseCaps: length error");
        return ZB_AVDTP_ERR_BAD_LENGTH;
    }
    // The count is handed out as a uint8_t, so 255 records is the most that can be reported.
    if (total > 255) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ParseCaps: Could not allocate memory for %d capabilities", int(total));
        return ZB_AVDTP_ERR_OUT_OF_RESOURCES;
    }
    ZB_LOG_TEXT(ZB_LOG_DEBUG, kLog, "ParseCaps - got count %d", int(total));
    ZB_AVDTP_CAP* array = nullptr;
    if (total != 0) {
        // The array has to start zeroed: the error path also frees the entry being filled, which
        // may have been rejected before its data pointer was set.
        array = static_cast<ZB_AVDTP_CAP*>(ZB_Calloc(sizeof(ZB_AVDTP_CAP) * total));
        if (array == nullptr) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ParseCaps: Could not allocate memory for %d capabilities", int(total));
            return ZB_AVDTP_ERR_OUT_OF_RESOURCES;
        }
    }
    ZB_LOG_TEXT(ZB_LOG_DEBUG, kLog, "numCaps = %d", int(total));
    reader->pos = start;
    unsigned filled = 0;
    uint8_t error = 0;
    // Index of the record of a counted-once category, by category.
    int onceIndex[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    // Stops as soon as the counted records are filled, so repeats after the last counted record
    // are not visited again.
    while (filled < total && error == 0) {
        const uint8_t category = ZB_AVDTP_ReadU8(reader);
        const uint8_t losc = ZB_AVDTP_ReadU8(reader);
        const uint8_t* bytes = ZB_AVDTP_ReadBytes(reader, losc);
        if (reader->bad) {
            ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "ParseCaps: length error");
            error = ZB_AVDTP_ERR_BAD_LENGTH;
            break;
        }
        ZB_LOG_TEXT(ZB_LOG_DEBUG, kLog, "got capability %d", int(category));
        ZB_AVDTP_CAP* cap = &array[filled];
        bool newRecord = true;
        switch (category) {
            case ZB_AVDTP_CAT_RECOVERY:
                // The three payload bytes go straight into the three fields, and third is a value
                // here. No data is allocated.
                if (losc != 3) {
                    error = ZB_AVDTP_ERR_BAD_PAYLOAD_FORMAT;
                    break;
                }
                cap->category = category;
                cap->first = bytes[0];
                cap->second = bytes[1];
                cap->third = bytes[2];
                break;
            case ZB_AVDTP_CAT_CONTENT_PROTECTION:
            case ZB_AVDTP_CAT_MEDIA_CODEC:
                if (losc < 2) {
                    error = ZB_AVDTP_ERR_BAD_PAYLOAD_FORMAT;
                    break;
                }
                cap->category = category;
                cap->first = bytes[0];
                cap->second = bytes[1];
                // third becomes the length without the two leading bytes, so a payload of 6 stores
                // 4.
                if (!copyData(cap, bytes + 2, static_cast<uint8_t>(losc - 2))) error = ZB_AVDTP_ERR_OUT_OF_RESOURCES;
                break;
            case ZB_AVDTP_CAT_HEADER_COMPRESSION:
            case ZB_AVDTP_CAT_MULTIPLEXING:
                // Header compression takes exactly one byte, while multiplexing needs at least
                // one, because the first byte goes into first and only the rest into data.
                if ((category == ZB_AVDTP_CAT_HEADER_COMPRESSION && losc != 1) || losc == 0) {
                    error = ZB_AVDTP_ERR_BAD_PAYLOAD_FORMAT;
                    break;
                }
                cap->category = category;
                cap->first = bytes[0];
                if (!copyData(cap, bytes + 1, static_cast<uint8_t>(losc - 1))) error = ZB_AVDTP_ERR_OUT_OF_RESOURCES;
                break;
            case ZB_AVDTP_CAT_MEDIA_TRANSPORT:
            case ZB_AVDTP_CAT_REPORTING:
            case ZB_AVDTP_CAT_DELAY_REPORTING:
                if (losc != 0) {
                    error = ZB_AVDTP_ERR_BAD_PAYLOAD_FORMAT;
                    break;
                }
                if (onceIndex[category] >= 0) {
                    // A repeat falls back on the record already stored and leaves filled alone, as
                    // the first pass did not count it either.
                    newRecord = false;
                    cap = &array[onceIndex[category]];
                } else {
                    onceIndex[category] = int(filled);
                }
                cap->category = category;
                break;
            // Categories without a case of their own keep the entire payload in data, so they can
            // be encoded again unchanged.
            default:
                if (category == 0 && losc == 0) {
                    if (onceIndex[0] >= 0) {
                        newRecord = false;
                        break;
                    }
                    onceIndex[0] = int(filled);
                }
                cap->category = category;
                if (!copyData(cap, bytes, losc)) error = ZB_AVDTP_ERR_OUT_OF_RESOURCES;
                break;
        }
        // Advances only after a complete record, so on an error array[filled] is the unfinished
        // entry.
        if (error == 0 && newRecord) ++filled;
    }
    if (error != 0) {
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Caps not parsed correctly - good: %d error: 0x%2x", int(filled), unsigned(error));
        // The entry being filled may own data already.
        ZB_AVDTP_FreeCaps(array, static_cast<uint8_t>(filled < total ? filled + 1 : filled));
        return error;
    }
    *caps = array;
    *count = static_cast<uint8_t>(total);
    return 0;
}

// Writes the records back in the form ParseCaps reads. With all false, delay reporting and the
// categories above it are left out. Nothing is returned: a full buffer shows only in the writer's
// bad flag.
void ZB_AVDTP_EncodeCaps(ZB_AVDTP_WRITER* w, const ZB_AVDTP_CAP* caps, uint8_t count, bool all) {
    for (uint8_t i = 0; i < count; ++i) {
        const ZB_AVDTP_CAP& c = caps[i];
        switch (c.category) {
            case ZB_AVDTP_CAT_MEDIA_TRANSPORT:
            case ZB_AVDTP_CAT_REPORTING:
                ZB_AVDTP_WriteU8(w, c.category);
                ZB_AVDTP_WriteU8(w, 0);
                break;
            case ZB_AVDTP_CAT_DELAY_REPORTING:
                if (!all) break;
                ZB_AVDTP_WriteU8(w, c.category);
                ZB_AVDTP_WriteU8(w, 0);
                break;
            case ZB_AVDTP_CAT_RECOVERY:
                ZB_AVDTP_WriteU8(w, c.category);
                ZB_AVDTP_WriteU8(w, 3);
                ZB_AVDTP_WriteU8(w, c.first);
                ZB_AVDTP_WriteU8(w, c.second);
                ZB_AVDTP_WriteU8(w, c.third);
                break;
            case ZB_AVDTP_CAT_CONTENT_PROTECTION:
            case ZB_AVDTP_CAT_MEDIA_CODEC:
                ZB_AVDTP_WriteU8(w, c.category);
                // The length byte also covers first and second, so 4 data bytes are announced as
                // 6. Parsed records hold at most 253 data bytes here, which keeps the sum within a
                // byte.
                ZB_AVDTP_WriteU8(w, static_cast<uint8_t>(c.third + 2));
                ZB_AVDTP_WriteU8(w, c.first);
                ZB_AVDTP_WriteU8(w, c.second);
                writeData(w, c);
                break;
            case ZB_AVDTP_CAT_HEADER_COMPRESSION:
            case ZB_AVDTP_CAT_MULTIPLEXING:
                ZB_AVDTP_WriteU8(w, c.category);
                ZB_AVDTP_WriteU8(w, static_cast<uint8_t>(c.third + 1));
                ZB_AVDTP_WriteU8(w, c.first);
                writeData(w, c);
                break;
            default:
                if (c.category > ZB_AVDTP_CAT_DELAY_REPORTING && !all) break;
                ZB_AVDTP_WriteU8(w, c.category);
                ZB_AVDTP_WriteU8(w, c.third);
                writeData(w, c);
                break;
        }
    }
}

// Computes the size EncodeCaps needs with all set, which is an upper limit when it is not. A media
// transport and a codec with 4 data bytes take 2 + 8 = 10. These sums must change together with
// the encoder's cases.
uint16_t ZB_AVDTP_CapsEncodedSize(const ZB_AVDTP_CAP* caps, uint8_t count) {
    uint32_t size = 0;
    for (uint8_t i = 0; i < count; ++i) {
        switch (caps[i].category) {
            case ZB_AVDTP_CAT_MEDIA_TRANSPORT:
            case ZB_AVDTP_CAT_REPORTING:
            case ZB_AVDTP_CAT_DELAY_REPORTING: size += 2; break;
            case ZB_AVDTP_CAT_RECOVERY: size += 5; break;
            case ZB_AVDTP_CAT_CONTENT_PROTECTION:
            case ZB_AVDTP_CAT_MEDIA_CODEC: size += caps[i].third + 4u; break;
            case ZB_AVDTP_CAT_HEADER_COMPRESSION:
            case ZB_AVDTP_CAT_MULTIPLEXING: size += caps[i].third + 3u; break;
            default: size += caps[i].third + 2u; break;
        }
    }
    // Clamps instead of wrapping, so an oversized list cannot appear small.
    return static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size);
}

// Frees the array as well as the data, so caps must be the start of a heap array, and each counted
// record must have its own data block or null.
void ZB_AVDTP_FreeCaps(ZB_AVDTP_CAP* caps, uint8_t count) {
    if (caps == nullptr) return;
    for (uint8_t i = 0; i < count; ++i) {
        if (ownsData(caps[i].category)) ZB_Free(caps[i].data);
    }
    ZB_Free(caps);
}

// Makes a deep copy that the caller frees with ZB_AVDTP_FreeCaps. An empty or null source succeeds
// with a null copy and a count of 0.
ZB_STATUS ZB_AVDTP_CopyCaps(const ZB_AVDTP_CAP* caps, uint8_t count, ZB_AVDTP_CAP** copy, uint8_t* copyCount) {
    *copy = nullptr;
    *copyCount = 0;
    if (count == 0 || caps == nullptr) return ZB_OK;
    auto* out = static_cast<ZB_AVDTP_CAP*>(ZB_Calloc(sizeof(ZB_AVDTP_CAP) * count));
    if (out == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    for (uint8_t i = 0; i < count; ++i) {
        out[i] = caps[i];
        // Clears the pointer taken over by the struct copy, so that the two lists never share a
        // block. A record with a length but no data keeps its length.
        out[i].data = nullptr;
        if (ownsData(caps[i].category) && caps[i].third != 0 && caps[i].data != nullptr &&
            !copyData(&out[i], caps[i].data, caps[i].third)) {
            // Entry i got no memory, so only the i entries before it are released.
            ZB_AVDTP_FreeCaps(out, i);
            return ZB_STATUS_OUT_OF_MEMORY;
        }
    }
    *copy = out;
    *copyCount = count;
    return ZB_OK;
}

// Builds a new list in which new records replace configured ones of the same category. Configured
// content protection and codec records are never carried over. With categories 1, 7, 8 configured
// and a new 7, total is 4 - 1 = 3 and the result is 1, 8 and the new 7. Both inputs stay
// untouched, and the caller owns the result.
ZB_STATUS ZB_AVDTP_MergeCaps(const ZB_AVDTP_CAP* newCaps, uint8_t newCount, const ZB_AVDTP_CAP* configured,
                             uint8_t configuredCount, ZB_AVDTP_CAP** merged, uint8_t* mergedCount) {
    *merged = nullptr;
    *mergedCount = 0;
    int total = int(configuredCount) + int(newCount);
    for (uint8_t i = 0; i < configuredCount; ++i) {
        const uint8_t c = configured[i].category;
        if (c == ZB_AVDTP_CAT_CONTENT_PROTECTION || c == ZB_AVDTP_CAT_MEDIA_CODEC) {
            --total;
            continue;
        }
        for (uint8_t j = 0; j < newCount; ++j) {
            // Counts ahead what the fill below will skip. The total is exact when each remaining
            // category occurs once per list.
            if (newCaps[j].category == c) --total;
        }
    }
    if (total <= 0 || total > 255) {
        if (total == 0) return ZB_OK;
        ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Mis-Count of merged caps: %d", total);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    auto* out = static_cast<ZB_AVDTP_CAP*>(ZB_Calloc(sizeof(ZB_AVDTP_CAP) * total));
    if (out == nullptr) return ZB_STATUS_OUT_OF_MEMORY;
    int slot = total;
    bool failed = false;
    auto present = [&](uint8_t category) {
        // Looks only at the slots filled so far, which is why the new records must be put in
        // before the configured ones.
        for (int k = slot; k < total; ++k) {
            if (out[k].category == category) return true;
        }
        return false;
    };
    auto put = [&](const ZB_AVDTP_CAP& cap) {
        if (slot == 0) {
            failed = true;
            return;
        }
        // The slot moves down before the copy, so an entry whose allocation fails lies within the
        // range cleaned up below, with null data.
        --slot;
        out[slot] = cap;
        out[slot].data = nullptr;
        if (ownsData(cap.category) && cap.third != 0 && cap.data != nullptr && !copyData(&out[slot], cap.data, cap.third))
            failed = true;
    };
    // Filling from the back with both lists walked backwards keeps each list's order, with the
    // configured records ahead of the new ones.
    for (int j = newCount - 1; j >= 0 && !failed; --j) put(newCaps[j]);
    for (int i = configuredCount - 1; i >= 0 && !failed; --i) {
        const uint8_t c = configured[i].category;
        if (c == ZB_AVDTP_CAT_CONTENT_PROTECTION || c == ZB_AVDTP_CAT_MEDIA_CODEC || present(c)) continue;
        put(configured[i]);
    }
    // A slot other than 0 means that fewer records were placed than counted; the list would then
    // begin with empty entries, so it is dropped.
    if (failed || slot != 0) {
        if (slot != 0) ZB_LOG_TEXT(ZB_LOG_ERROR, kLog, "Mis-Count of merged caps: %d", slot);
        // Only the filled part owns data.
        for (int k = slot; k < total; ++k) {
            if (ownsData(out[k].category)) ZB_Free(out[k].data);
        }
        ZB_Free(out);
        return ZB_STATUS_OUT_OF_MEMORY;
    }
    *merged = out;
    *mergedCount = static_cast<uint8_t>(total);
    return ZB_OK;
}
