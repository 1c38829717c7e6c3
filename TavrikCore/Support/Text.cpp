/*
 * Builds the text helpers on ICU. UTF-8 input is converted to ICU's UTF-16 strings for case
 * mapping, NFC normalisation and grapheme breaking, then converted back to UTF-8. Trimming instead
 * walks the UTF-8 bytes directly, so the kept middle is returned byte for byte. Case mapping and
 * grapheme breaking use the root locale, so the results do not depend on the user's locale.
 */
#include "TavrikCore/Support/Text.hpp"

#include <algorithm>

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tavrik::text {

namespace {

bool isLineBreak(UChar32 character)
{
    // Covers LF, VT, FF and CR (0x0A to 0x0D), NEL, and the line and paragraph separators.
    return (character >= 0x0A && character <= 0x0D) || character == 0x85 || character == 0x2028 || character == 0x2029;
}

bool inSet(UChar32 character, TrimSet set)
{
    // Tab and space separators count for either set. So "\t a\n" trimmed with whitespaces gives
    // "a\n", while whitespacesAndNewlines gives "a".
    if (character == '\t' || u_charType(character) == U_SPACE_SEPARATOR) {
        return true;
    }
    return set == TrimSet::whitespacesAndNewlines && isLineBreak(character);
}

icu::UnicodeString unicode(std::string_view value)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(value.data(), static_cast<int32_t>(value.size())));
}

std::string utf8(const icu::UnicodeString& value)
{
    std::string result;
    value.toUTF8String(result);
    return result;
}

const icu::Normalizer2& nfc()
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    return *normalizer;
}

} // namespace

std::string trimmed(std::string_view value, TrimSet set)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
    const auto length = static_cast<int32_t>(value.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 character;
        // U8_NEXT decodes one code point and advances next. It yields a negative value for
        // malformed UTF-8, which ends the scan, so invalid bytes are kept.
        U8_NEXT(bytes, next, length, character);
        if (character < 0 || !inSet(character, set)) {
            break;
        }
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 character;
        // U8_PREV never steps back past start, so the two scans cannot cross; an all-space text
        // leaves start == length and gives an empty result.
        U8_PREV(bytes, start, previous, character);
        if (character < 0 || !inSet(character, set)) {
            break;
        }
        end = previous;
    }
    return std::string(value.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string text;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) {
            text += separator;
        }
        text += parts[index];
    }
    return text;
}

std::string lowercased(std::string_view value)
{
    icu::UnicodeString text = unicode(value);
    text.toLower(icu::Locale::getRoot());
    return utf8(text);
}

std::string uppercased(std::string_view value)
{
    icu::UnicodeString text = unicode(value);
    text.toUpper(icu::Locale::getRoot());
    return utf8(text);
}

std::string canonicalForm(std::string_view value)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = nfc().normalize(unicode(value), status);
    // If normalisation fails, the input bytes are returned unchanged.
    return U_SUCCESS(status) ? utf8(normalized) : std::string(value);
}

bool canonicallyEqual(std::string_view left, std::string_view right)
{
    // Byte-equal texts skip both ICU conversions.
    return left == right || canonicalForm(left) == canonicalForm(right);
}

bool equalIgnoringCase(std::string_view left, std::string_view right)
{
    // Two ASCII texts fold and normalise to their ASCII lower case; titles mostly are, and a title
    // is compared with every other one on each key press.
    const auto ascii = [](std::string_view value) {
        return std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (ascii(left) && ascii(right)) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        // Once both are ASCII, folding keeps one byte per character, so texts of different lengths
        // cannot match.
        return left.size() == right.size()
            && std::equal(left.begin(), left.end(), right.begin(), [&](char a, char b) { return lower(a) == lower(b); });
    }
    icu::UnicodeString a = unicode(left);
    icu::UnicodeString b = unicode(right);
    a.foldCase();
    b.foldCase();
    // Both normalisations share one status, so a failure in either falls back to comparing the
    // folded, unnormalised texts.
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString normalizedA = nfc().normalize(a, status);
    const icu::UnicodeString normalizedB = nfc().normalize(b, status);
    return U_SUCCESS(status) ? normalizedA == normalizedB : a == b;
}

namespace {
template <class Visit>
void forEachGraphemeBoundary(const icu::UnicodeString& text, Visit&& visit)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // If ICU cannot build a character break iterator, the visitor never runs: graphemeCount then
    // gives 0 and prefixGraphemes the whole text.
    if (U_FAILURE(status) || !iterator) {
        return;
    }
    iterator->setText(text);
    iterator->first();
    // Each boundary after first() is the UTF-16 end offset of one cluster, so a text of n clusters
    // visits n boundaries. The visitor returns false to stop early.
    for (int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE; boundary = iterator->next()) {
        if (!visit(boundary)) {
            return;
        }
    }
}
} // namespace

std::size_t graphemeCount(std::string_view value)
{
    std::size_t count = 0;
    forEachGraphemeBoundary(unicode(value), [&](int32_t) {
        ++count;
        return true;
    });
    return count;
}

std::string prefixGraphemes(std::string_view value, std::size_t count)
{
    const icu::UnicodeString text = unicode(value);
    // A zero count returns here, because the boundary loop would never see seen == count.
    if (count == 0) {
        return {};
    }
    // If the text has fewer clusters than count, cut stays at the full length; for example, "ab"
    // with count 5 gives "ab".
    int32_t cut = text.length();
    std::size_t seen = 0;
    forEachGraphemeBoundary(text, [&](int32_t boundary) {
        if (++seen == count) {
            cut = boundary;
            return false;
        }
        return true;
    });
    // cut is in UTF-16 units, so the substring is taken from the ICU string rather than from the
    // UTF-8 input.
    return utf8(text.tempSubString(0, cut));
}

} // namespace tavrik::text
