// The generation of the decoding that decides which attachments a message
// yields. A state file records the generation its messages were filed
// under; when this number is higher, every mailbox is walked in full
// again, so that mail filed before finds what the better decoder finds.
#ifndef TESSALINE_TESSALINE_DECODER_GENERATION_H_
#define TESSALINE_TESSALINE_DECODER_GENERATION_H_

#include <cstdint>

namespace tessaline {

// Raise by one with every change to src/mime or message_attachments.cc
// that lets a message yield an attachment it did not yield before (a part
// newly recognised as an attachment, a name newly recovered). Changes that
// only drop or rename nothing need not raise it.
inline constexpr uint32_t kDecoderGeneration = 2;

}  // namespace tessaline

#endif  // TESSALINE_TESSALINE_DECODER_GENERATION_H_
