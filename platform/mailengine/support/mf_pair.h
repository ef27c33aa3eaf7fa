// MFPair: two values as one result.
#pragma once

#include <utility>

namespace tessel::mail {

template <class A, class B = A>
struct MFPair {
    A first;
    B second;

    static MFPair pairWithFirstSecond(A a, B b) { return MFPair{std::move(a), std::move(b)}; }
    friend bool operator==(const MFPair&, const MFPair&) = default;
};

} // namespace tessel::mail
