// A recorded service level connection dialogue (the car kit's side, as
// the two-stack tests send it) through ZB_AT_Receive with every parameter
// read, beside a plain strtok loop splitting the same lines into commands
// and parameters (the baseline).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bluetooth/stack/profiles/at/at.h"

namespace {

// Both benchmarks walk this text once per iteration and report bytes per second, so their rates
// can be compared directly. The first pushes it through the parser, whose callback adds to a
// global count; the second cuts up a private copy and counts in a local. Each count goes to
// DoNotOptimize so that the work is not removed.
const char kDialogue[] =
    "AT+BRSF=959\r"
    "AT+BAC=1,2\r"
    "AT+CIND=?\r"
    "AT+CIND?\r"
    "AT+CMER=3,0,0,1\r"
    "AT+CHLD=?\r"
    "AT+CMEE=1\r"
    "AT+CLIP=1;+CCWA=1\r"
    "AT+BIA=1,1,1,1,1,1,1\r"
    "AT+VGS=9\r"
    "AT+VGM=9\r"
    "ATA\r"
    "AT+BCS=2\r"
    "ATD0123456789;\r"
    "AT+CHUP\r";

// Global because the command function receives only the command and has no argument for caller
// data.
size_t gParams = 0;

void count(ZB_AT_Command* c) {
    while (ZB_AT_GetNextParam(c, &c->cursor, nullptr) != nullptr) ++gParams;
}

void BM_AtReceiveDialogue(benchmark::State& state) {
    state.SetLabel("vs BM_StrtokDialogueBaseline; goal <= 3x");
    char buffer[101];
    ZB_AT_Parser parser{};
    ZB_AT_Init(&parser, count, buffer, 100);
    for (auto _ : state) {
        gParams = 0;
        // The length leaves out the string's closing zero. The text ends with a carriage return,
        // so the parser is idle again after each pass and one ZB_AT_Init before the loop is
        // enough.
        ZB_AT_Receive(&parser, reinterpret_cast<const uint8_t*>(kDialogue), sizeof kDialogue - 1);
        benchmark::DoNotOptimize(gParams);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof kDialogue - 1));
}
BENCHMARK(BM_AtReceiveDialogue);

void BM_StrtokDialogueBaseline(benchmark::State& state) {
    char copy[sizeof kDialogue];
    for (auto _ : state) {
        // strtok_r writes zeros over the separators, so each pass needs a fresh copy; the copying
        // is part of the measured time.
        std::memcpy(copy, kDialogue, sizeof kDialogue);
        size_t params = 0;
        char* lineSave = nullptr;
        for (char* line = strtok_r(copy, "\r", &lineSave); line != nullptr; line = strtok_r(nullptr, "\r", &lineSave)) {
            char* commandSave = nullptr;
            for (char* cmd = strtok_r(line + 2, ";", &commandSave); cmd != nullptr;
                 cmd = strtok_r(nullptr, ";", &commandSave)) {
                char* paramSave = nullptr;
                char* name = strtok_r(cmd, "=?", &paramSave);
                benchmark::DoNotOptimize(name);
                while (strtok_r(nullptr, ",", &paramSave) != nullptr) ++params;
            }
        }
        benchmark::DoNotOptimize(params);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof kDialogue - 1));
}
BENCHMARK(BM_StrtokDialogueBaseline);

} // namespace
