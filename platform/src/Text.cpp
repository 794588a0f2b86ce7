// SPDX-License-Identifier: MIT
#include "simplethreads/platform/Text.h"

#include "simplethreads/platform/List.h"

#include <memory>

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#endif

namespace simplethreads::platform {
namespace {

// Turns a type's run-time name into its bare class name: demangled where the GNU ABI is present,
// then stripped of a leading keyword and of its outer qualifiers.
std::string Demangle(const char* Name) {
#if defined(__GNUG__)
  int Status = 0;
  // The demangler returns a malloc'ed buffer, so the pointer releases it with std::free.
  std::unique_ptr<char, void (*)(void*)> Text(abi::__cxa_demangle(Name, nullptr, nullptr, &Status),
                                              std::free);
  if (Status == 0 && Text) return Text.get();
#endif
  return Name;
}

}  // namespace

std::string ClassNameOf(const std::type_info& Type) {
  std::string Name = Demangle(Type.name());
  // MSVC writes "class ns::T" or "struct ns::T".
  for (const char* Keyword : {"class ", "struct "}) {
    if (Name.rfind(Keyword, 0) == 0) Name.erase(0, std::char_traits<char>::length(Keyword));
  }
  // Drop every qualifier: the text up to the last "::" outside <...> and (...).
  int Depth = 0;
  std::size_t Start = 0;
  for (std::size_t I = 0; I < Name.size(); ++I) {
    const char C = Name[I];
    if (C == '<' || C == '(') ++Depth;
    if (C == '>' || C == ')') --Depth;
    // For "ns::TBox<ns::TItem>" the match at I = 2 sets Start to 4; the inner "::" is at depth 1
    // and is skipped, leaving "TBox<ns::TItem>".
    if (Depth == 0 && C == ':' && I + 1 < Name.size() && Name[I + 1] == ':') Start = I + 2;
  }
  // Start is at most Name.size(), so substr cannot throw; without a qualifier it is 0.
  return Name.substr(Start);
}

EInvalidCast::~EInvalidCast() = default;

TList::~TList() = default;

}  // namespace simplethreads::platform
