// The contact book file as any writer may have left it: any bytes give a
// book or an error, never a crash; a book read back writes the same book.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/contacts/cn_contact_book.h"

using namespace tessel::contacts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto book = CNContactBookFromJSON(std::string(reinterpret_cast<const char*>(data), size), &error);
    if (!book) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (book->groups.size() > kCNContactBookMaxEntries || book->favorites.size() > kCNContactBookMaxEntries)
        std::abort();
    auto again = CNContactBookFromJSON(CNContactBookToJSON(*book), &error);
    if (!again || again->groups != book->groups || again->favorites != book->favorites ||
        again->details.size() != book->details.size() || again->me != book->me)
        std::abort();
    return 0;
}
