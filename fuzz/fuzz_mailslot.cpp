// Fuzz target: the mailbox datagram decoder. The bytes are one datagram as a
// mailbox receives it from any process of the user. A datagram that decodes
// must decode the same once encoded again.
#include "channels/MailSlotWire.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::optional<tv::channels::MailSlotMessage> m = tv::channels::decodeMessage(data, size);
    if (!m)
        return 0;
    const std::vector<std::uint8_t> again = tv::channels::encodeMessage(m->UserName, m->Computer, m->Text);
    // Line ends written as CR LF may make it longer than the original.
    if (again.size() > tv::channels::kMaxMessageBytes)
        return 0;
    const std::optional<tv::channels::MailSlotMessage> back = tv::channels::decodeMessage(again.data(), again.size());
    if (!back || back->UserName != m->UserName || back->Computer != m->Computer || back->Text != m->Text) {
        std::fprintf(stderr, "a decoded message does not survive encoding\n");
        std::abort();
    }
    return 0;
}
