#include "FuzzSupport.h"

#include "core/model/PersistedState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto first = StateCodec::decode(fuzz::bytes(data, size));
    if (!first) return 0;
    // What was read can be written, and what was written reads back to the same state.
    const auto encoded = StateCodec::encode(*first);
    FUZZ_CHECK(encoded.has_value());
    const auto second = StateCodec::decode(*encoded);
    FUZZ_CHECK(second.has_value());
    FUZZ_CHECK(*second == *first);
    const auto reencoded = StateCodec::encode(*second);
    FUZZ_CHECK(reencoded.has_value());
    FUZZ_CHECK(*reencoded == *encoded);
    return 0;
}
