// The methods of a registered module as the CLI names them: one distinct name per row, looked up
// without regard to case or spaces, with a suggestion for a name that matches none.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hostemu/hostemu.h"

namespace cli {

struct Method {
  std::string name;  // distinct within the module
  const REALmethodDefinition* row = nullptr;
  hostemu::Declaration declaration;
};

// The module's rows in table order. A row's name is the one in its declaration; where rows share
// it, a row with parameters is named with its parameter names, "WinProductKey(path, name,
// keyStartIndex)", and any row still sharing a name gets "#2", "#3", ... after it.
std::vector<Method> methodsOf(const REALmoduleDefinition& module);

// The index of the method whose name equals `asked` ignoring case and spaces, or none.
std::optional<size_t> find(const std::vector<Method>& methods, const std::string& asked);

// The name nearest to `asked` (edit distance, ignoring case and spaces) when it is near enough
// to be a likely typing slip; empty otherwise.
std::string suggestion(const std::vector<Method>& methods, const std::string& asked);

// The methods whose names contain `asked` (ignoring case and spaces), in table order; none for an
// empty `asked`.
std::vector<const Method*> containing(const std::vector<Method>& methods, const std::string& asked);

// The methods that `word` finds: those whose names contain it (ignoring case and spaces) and those
// whose one-line meaning, given by `meaning`, has it at the start of a word (ignoring case), in
// table order; none for a word of spaces alone.
std::vector<const Method*> search(const std::vector<Method>& methods, const std::string& word,
                                  const std::function<std::string(const Method&)>& meaning);

}  // namespace cli
