/*
 * Gives the rows of a module's method table distinct display names and matches typed text against
 * them. methodsOf builds the list; find, suggestion, containing and search then work on that list,
 * comparing folded names. The last two return pointers into the caller's vector, so it must
 * outlive the results and not be resized while they are in use.
 */
#include "cli/methods.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace cli {

namespace {

// Lower case without white space: the form in which names are compared.
std::string folded(const std::string& name) {
  std::string out;
  // The loop variable is unsigned because isspace and tolower are undefined for negative values,
  // which a plain char can hold in UTF-8 text.
  for (unsigned char c : name)
    if (!std::isspace(c)) out += static_cast<char>(std::tolower(c));
  return out;
}

// "path as string, name as string, keyStartIndex as integer = 52" -> "path, name, keyStartIndex".
std::string parameterNames(const std::string& parameters) {
  std::string out;
  size_t at = 0;
  // The bound is inclusive because after a trailing comma `at` equals the size; substr then yields
  // an empty item, which is skipped.
  while (at <= parameters.size()) {
    size_t comma = parameters.find(',', at);
    std::string item = parameters.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t begin = item.find_first_not_of(' ');
    if (begin != std::string::npos) {
      size_t end = item.find(' ', begin);
      if (!out.empty()) out += ", ";
      out += item.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

// Levenshtein distance in a single row: after round i, row[j] is the cost of turning the first i
// letters of `a` into the first j of `b`. `diagonal` keeps the previous round's row[j - 1], which
// has already been overwritten. "pth" against "path" gives 1.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<Method> methodsOf(const REALmoduleDefinition& module) {
  std::vector<Method> methods;
  std::map<std::string, int> uses;
  for (REALword i = 0; i < module.methodCount; ++i) {
    // Each Method keeps a pointer to its row, so the module's table must outlive the list.
    const REALmethodDefinition& row = module.methods[i];
    Method m{{}, &row, hostemu::parseDeclaration(row.declaration ? row.declaration : "")};
    m.name = m.declaration.name;
    ++uses[folded(m.name)];
    methods.push_back(std::move(m));
  }
  // Needs the finished counts, hence a second pass. With rows Foo(a as string) and Foo, the first
  // becomes "Foo(a)" and the second stays "Foo".
  for (Method& m : methods)
    if (uses[folded(m.name)] > 1 && !m.declaration.parameters.empty())
      m.name += "(" + parameterNames(m.declaration.parameters) + ")";
  // Counts the names as they now stand: two rows both named "Foo(a)" become "Foo(a)" and
  // "Foo(a)#2".
  std::map<std::string, int> seen;
  for (Method& m : methods) {
    int n = ++seen[folded(m.name)];
    if (n > 1) m.name += "#" + std::to_string(n);
  }
  return methods;
}

std::optional<size_t> find(const std::vector<Method>& methods, const std::string& asked) {
  std::string key = folded(asked);
  for (size_t i = 0; i < methods.size(); ++i)
    if (folded(methods[i].name) == key) return i;
  return std::nullopt;
}

std::string suggestion(const std::vector<Method>& methods, const std::string& asked) {
  std::string key = folded(asked);
  const Method* best = nullptr;
  size_t bestDistance = 0;
  for (const Method& m : methods) {
    size_t d = editDistance(key, folded(m.name));
    // The strict comparison keeps the earlier row on a tie.
    if (!best || d < bestDistance) {
      best = &m;
      bestDistance = d;
    }
  }
  // A slip is a few letters: up to a third of the name, and at least two.
  if (!best || bestDistance > std::max<size_t>(2, key.size() / 3)) return {};
  return best->name;
}

std::vector<const Method*> containing(const std::vector<Method>& methods, const std::string& asked) {
  std::vector<const Method*> out;
  std::string key = folded(asked);
  if (key.empty()) return out;
  for (const Method& m : methods)
    if (folded(m.name).find(key) != std::string::npos) out.push_back(&m);
  return out;
}

namespace {

std::string lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether `phrase` (in lower case) starts a word of `text`.
bool startsAWord(const std::string& text, const std::string& phrase) {
  std::string haystack = lower(text);
  // Resumes one character after a rejected hit: "address" in "subaddress address" fails at 3,
  // after a letter, and succeeds at 11.
  for (size_t at = haystack.find(phrase); at != std::string::npos; at = haystack.find(phrase, at + 1))
    if (at == 0 || !std::isalnum(static_cast<unsigned char>(haystack[at - 1]))) return true;
  return false;
}

}  // namespace

std::vector<const Method*> search(const std::vector<Method>& methods, const std::string& word,
                                  const std::function<std::string(const Method&)>& meaning) {
  std::vector<const Method*> out;
  std::string key = folded(word);
  if (key.empty()) return out;
  // A non-empty key proves that `word` has a character other than space and tab, so neither search
  // returns npos. Unlike the key, the phrase keeps its inner spaces: "Mac address" is sought as
  // "macaddress" in names and "mac address" in meanings.
  size_t begin = word.find_first_not_of(" \t"), end = word.find_last_not_of(" \t");
  std::string phrase = lower(word.substr(begin, end - begin + 1));
  for (const Method& m : methods)
    if (folded(m.name).find(key) != std::string::npos || startsAWord(meaning(m), phrase)) out.push_back(&m);
  return out;
}

}  // namespace cli
