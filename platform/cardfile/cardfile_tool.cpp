// cardfile: changes the address book of TESSEL_ROOT from the command line.
//   cardfile add <first> <last> [<address>...]     prints the new identifier
//   cardfile edit <id> <first> <last> [<address>...]
//   cardfile remove <id>
//   cardfile link <id> <id>
//   cardfile list                                  one person a line
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cardfile/cardfile.h"

using namespace tessel::cardfile;

namespace {

int usage() {
    std::fprintf(stderr, "usage: cardfile add FIRST LAST [ADDRESS...] | edit ID FIRST LAST [ADDRESS...] | "
                         "remove ID | link ID ID | list\n");
    return 2;
}

bool parseID(const char* text, CrdRecordID* id) {
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (!end || *end || v <= 0) return false;
    *id = v;
    return true;
}

CrdRecordRef person(const CrdCardfileRef& cardfile, const char* text) {
    CrdRecordID id;
    if (!parseID(text, &id)) return nullptr;
    return CrdCardfileGetPersonWithRecordID(cardfile, id);
}

bool setFields(const CrdRecordRef& p, int argc, char** argv, int first) {
    return CrdRecordSetValue(p, kCrdPersonFirstNameProperty, {argv[first]}) &&
           CrdRecordSetValue(p, kCrdPersonLastNameProperty, {argv[first + 1]}) &&
           CrdRecordSetValue(p, kCrdPersonEmailProperty, std::vector<std::string>(argv + first + 2, argv + argc));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string error;
    auto cardfile = CrdCardfileCreateWithOptions(0, &error);
    if (!cardfile) {
        std::fprintf(stderr, "cardfile: cannot open the address book: %s\n", error.c_str());
        return 1;
    }
    std::string op = argv[1];
    if (op == "list" && argc == 2) {
        for (const auto& p : CrdCardfileCopyArrayOfAllPeople(cardfile)) {
            std::printf("%lld\t%s", static_cast<long long>(CrdRecordGetRecordID(p)), CrdRecordCopyCompositeName(p).c_str());
            for (const auto& a : CrdMultiValueCopyArrayOfAllValues(CrdRecordCopyValue(p, kCrdPersonEmailProperty)))
                std::printf("\t%s", a.c_str());
            std::printf("\n");
        }
        return 0;
    }
    CrdRecordRef added;
    if (op == "add" && argc >= 4) {
        added = CrdPersonCreate();
        if (!setFields(added, argc, argv, 2) || !CrdCardfileAddRecord(cardfile, added)) return usage();
    } else if (op == "edit" && argc >= 5) {
        auto p = person(cardfile, argv[2]);
        if (!p) {
            std::fprintf(stderr, "cardfile: no person %s\n", argv[2]);
            return 1;
        }
        if (!setFields(p, argc, argv, 3)) return usage();
    } else if (op == "remove" && argc == 3) {
        auto p = person(cardfile, argv[2]);
        if (!p || !CrdCardfileRemoveRecord(cardfile, p)) {
            std::fprintf(stderr, "cardfile: no person %s\n", argv[2]);
            return 1;
        }
    } else if (op == "link" && argc == 4) {
        auto a = person(cardfile, argv[2]);
        auto b = person(cardfile, argv[3]);
        if (!a || !b || !CrdPersonLinkPerson(cardfile, a, b)) {
            std::fprintf(stderr, "cardfile: cannot link %s and %s\n", argv[2], argv[3]);
            return 1;
        }
    } else {
        return usage();
    }
    if (!CrdCardfileSave(cardfile, &error)) {
        std::fprintf(stderr, "cardfile: cannot save: %s\n", error.c_str());
        return 1;
    }
    if (added) std::printf("%lld\n", static_cast<long long>(CrdRecordGetRecordID(added)));
    else std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
