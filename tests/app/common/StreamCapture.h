// SPDX-License-Identifier: MIT
// Redirects a standard stream (std::cerr, say) into a string while it lives.
// One thread: the one that writes to the stream while it is redirected.
#pragma once

#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

namespace apptest {

class TStreamCapture final {
 public:
  explicit TStreamCapture(std::ostream& Stream)
      : FStream(Stream), FSaved(Stream.rdbuf(FBuffer.rdbuf())) {}
  ~TStreamCapture() { FStream.rdbuf(FSaved); }
  TStreamCapture(const TStreamCapture&) = delete;
  TStreamCapture& operator=(const TStreamCapture&) = delete;

  std::string Text() const { return FBuffer.str(); }

 private:
  std::ostream& FStream;
  std::ostringstream FBuffer;  // declared before FSaved, which the constructor points at it
  std::streambuf* FSaved;
};

}  // namespace apptest
