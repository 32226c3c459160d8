/*
 * Scans a string from left to right and returns the first fault it meets as text, or an empty
 * string. Text between tags is checked for entities and for its place inside the root, while a
 * stack of open element names pairs each closing tag with its opening one. Names left on the stack
 * at the end are unclosed.
 */
#ifndef MKRKS_TESTS_SUPPORT_XML_CHECK_H_
#define MKRKS_TESTS_SUPPORT_XML_CHECK_H_

#include <cstddef>
#include <string>
#include <vector>

namespace mkrks {

/// What keeps `text` from being well-formed XML, as far as a picture of
/// ours needs it (a declaration, elements with quoted attributes, text with
/// the five entities); empty where nothing does.
inline std::string XmlFault(const std::string& text) {
  std::vector<std::string> open;
  std::size_t at = 0;
  if (text.rfind("<?xml", 0) == 0) at = text.find("?>") + 2;
  bool root_done = false;
  while (at < text.size()) {
    if (text[at] != '<') {
      const std::size_t end = text.find('<', at);
      // With no further tag, end is npos and the huge length is cut by substr to what remains.
      const std::string chunk = text.substr(at, end - at);
      for (std::size_t amp = chunk.find('&'); amp != std::string::npos; amp = chunk.find('&', amp + 1)) {
        bool known = false;
        for (const char* entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
          known = known || chunk.compare(amp, std::string(entity).size(), entity) == 0;
        }
        if (!known) return "a bare & at " + std::to_string(at + amp);
      }
      if (open.empty() && chunk.find_first_not_of(" \n\r\t") != std::string::npos) {
        return "text outside the root at " + std::to_string(at);
      }
      at = end == std::string::npos ? text.size() : end;
      continue;
    }
    const std::size_t close = text.find('>', at);
    if (close == std::string::npos) return "a tag that does not end at " + std::to_string(at);
    std::string tag = text.substr(at + 1, close - at - 1);
    at = close + 1;
    if (tag.empty()) return "an empty tag";
    if (tag[0] == '/') {
      // Only the innermost open element may close, and its name must match to the character.
      if (open.empty() || open.back() != tag.substr(1)) return "</" + tag.substr(1) + "> closes nothing open";
      open.pop_back();
      root_done = open.empty();
      continue;
    }
    if (root_done && open.empty()) return "a second root <" + tag + ">";
    // A tag such as <br/> loses its slash here, so its name is br, and it is not pushed because no
    // closing tag follows.
    const bool empty = tag.back() == '/';
    if (empty) tag.pop_back();
    const std::string name = tag.substr(0, tag.find_first_of(" \n\t"));
    // Attributes: name="value", each value quoted and without '<'.
    std::size_t quotes = 0;
    // Only the parity is checked: id="a" has two quotes and passes, id="a has one and fails.
    for (const char c : tag) quotes += c == '"' ? 1 : 0;
    if (quotes % 2 != 0) return "an attribute unquoted in <" + name + ">";
    if (tag.find('<') != std::string::npos) return "a '<' in <" + name + ">";
    // A self-closing element met with nothing open is itself the whole root, so a later element
    // counts as a second one.
    if (!empty) open.push_back(name);
    else root_done = open.empty();
  }
  if (!open.empty()) return "<" + open.back() + "> is never closed";
  return "";
}

}  // namespace mkrks

#endif  // MKRKS_TESTS_SUPPORT_XML_CHECK_H_
