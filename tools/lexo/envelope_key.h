// The envelope's scrambling key as the component uses it. Its start value
// and step are the component's own constants and not part of its interface,
// so the tool learns them once per run from the component itself: it writes
// an empty dictionary with and without the envelope and takes the key as the
// difference of the two payloads. That lets the tool check a scrambled image
// before any of it reaches the component, also one written for another host.
#ifndef LEXO_TOOL_ENVELOPE_KEY_H
#define LEXO_TOOL_ENVELOPE_KEY_H

#include "image_check.h"

namespace lexo_tool {

class LibraryKeySource : public KeySource {
public:
    const EnvelopeKey& Get() override;

private:
    bool known_ = false;
    EnvelopeKey key_;
};

}  // namespace lexo_tool

#endif
