/*
 * Defines the correlation library's exception types on top of Vesk::Exception, each passing the
 * throwing component, file, revision and line through Base. The short constructors give a fixed
 * description naming the type. Those that take names or reasons build it with setDescription from
 * a format, passing each detail through Text. Reason formats a variable argument list into a
 * string for those reason parameters. Printable turns raw bytes, such as a stream name, into text
 * that can sit inside quotes in a message.
 */
#include "Qmx_CorrException.h"

#include <cstdarg>

#include "Vesk_Fmt.h"

namespace Qmx_CorrException {

namespace {

// A missing detail is formatted as the empty text rather than handed to printf as null.
const char* Text(const char* detail) { return detail ? detail : ""; }

}  // namespace

// Hands the fixed description straight to Vesk::Exception; the plain derived constructors use it
// for messages with no details.
Base::Base(const char* component, const char* file, const char* revision, int line,
           const char* description)
    : Vesk::Exception(component, file, revision, line, description) {}

// Leaves the description to the derived constructor, which sets it with setDescription once its
// details are known.
Base::Base(const char* component, const char* file, const char* revision, int line)
    : Vesk::Exception(component, file, revision, line) {}

// A throw or a catch by value may copy the exception object, so Base keeps a usable copy
// constructor.
Base::Base(const Base& other) = default;

Base::~Base() = default;

// Without names the message states only the type.
DuplicateObjectFound::DuplicateObjectFound(const char* component, const char* file,
                                           const char* revision, int line)
    : Base(component, file, revision, line, "Qmx_CorrException::DuplicateObjectFound\n") {}

DuplicateObjectFound::DuplicateObjectFound(const char* component, const char* file,
                                           const char* revision, int line,
                                           const char* containerName, const char* objectName)
    : Base(component, file, revision, line) {
    // Both names go through Text, so a null name prints as empty quotes instead of reaching the
    // format as a null pointer; container 'root' and object 'a' give: Container 'root' already
    // contains an item or container named 'a'.
    setDescription(
        "Qmx_CorrException::DuplicateObjectFound. Container '%s' already contains an item or "
        "container named '%s'.\n",
        Text(containerName), Text(objectName));
}

// There is only a fixed message, which says the two items are the same.
SrcAndDstIdentical::SrcAndDstIdentical(const char* component, const char* file,
                                       const char* revision, int line)
    : Base(component, file, revision, line,
           "Qmx_CorrException::SrcAndDstIdentical. Both the source and correlation items provided "
           "are the same item.\n") {}

InvalidSrcItem::InvalidSrcItem(const char* component, const char* file, const char* revision,
                               int line)
    : Base(component, file, revision, line, "Qmx_CorrException::InvalidSrcItem.") {}

InvalidSrcItem::InvalidSrcItem(const char* component, const char* file, const char* revision,
                               int line, const char* itemName)
    : Base(component, file, revision, line) {
    // The item name is quoted in the message; a null name shows as empty quotes.
    setDescription(
        "Qmx_CorrException::InvalidSrcItem. The correlation item '%s' is not a valid relationship "
        "source for the attempted operation.",
        Text(itemName));
}

InvalidDstItem::InvalidDstItem(const char* component, const char* file, const char* revision,
                               int line)
    : Base(component, file, revision, line, "Qmx_CorrException::InvalidDstItem.") {}

InvalidDstItem::InvalidDstItem(const char* component, const char* file, const char* revision,
                               int line, const char* itemName)
    : Base(component, file, revision, line) {
    // Mirrors InvalidSrcItem, with destination in place of source.
    setDescription(
        "Qmx_CorrException::InvalidDstItem. The correlation item '%s' is not a valid relationship "
        "destination for the attempted operation.",
        Text(itemName));
}

IncorrectPropertyAccessor::IncorrectPropertyAccessor(const char* component, const char* file,
                                                     const char* revision, int line)
    : Base(component, file, revision, line, "Qmx_CorrException::IncorrectPropertyAccessor\n") {}

IncorrectPropertyAccessor::IncorrectPropertyAccessor(const char* component, const char* file,
                                                     const char* revision, int line,
                                                     const char* propertyName)
    : Base(component, file, revision, line) {
    // Names the property whose accessor did not match; the plain form omits only that detail.
    setDescription("Qmx_CorrException::IncorrectPropertyAccessor. Accessing property '%s'.\n",
                   Text(propertyName));
}

IncorrectPropertyType::IncorrectPropertyType(const char* component, const char* file,
                                             const char* revision, int line)
    : Base(component, file, revision, line, "Qmx_CorrException::IncorrectPropertyType\n") {}

IncorrectPropertyType::IncorrectPropertyType(const char* component, const char* file,
                                             const char* revision, int line,
                                             const char* propertyName)
    : Base(component, file, revision, line) {
    // Same shape as IncorrectPropertyAccessor, for a property of the wrong type.
    setDescription("Qmx_CorrException::IncorrectPropertyType. Accessing property '%s'.\n",
                   Text(propertyName));
}

PropertyDoesNotExist::PropertyDoesNotExist(const char* component, const char* file,
                                           const char* revision, int line)
    : Base(component, file, revision, line, "Qmx_CorrException::PropertyDoesNotExist\n") {}

PropertyDoesNotExist::PropertyDoesNotExist(const char* component, const char* file,
                                           const char* revision, int line, const char* propertyName)
    : Base(component, file, revision, line) {
    // Same shape again, naming the property that was not found.
    setDescription("Qmx_CorrException::PropertyDoesNotExist. Accessing property '%s'.\n",
                   Text(propertyName));
}

// There is only the fixed message, which states the rule about the top level container.
CannotDeleteTopContainer::CannotDeleteTopContainer(const char* component, const char* file,
                                                   const char* revision, int line)
    : Base(component, file, revision, line,
           "Qmx_CorrException::CannotDeleteTopContainer. The top level container may not be "
           "deleted.\n") {}

CannotReadDatabase::CannotReadDatabase(const char* component, const char* file,
                                       const char* revision, int line)
    : Base(component, file, revision, line, "Qmx_CorrException::CannotReadDatabase\n") {}

CannotReadDatabase::CannotReadDatabase(const char* component, const char* file,
                                       const char* revision, int line, const char* name)
    : Base(component, file, revision, line) {
    // Gives the name that could not be read.
    setDescription("Qmx_CorrException::CannotReadDatabase. Unable to read '%s'.\n", Text(name));
}

CannotReadDatabase::CannotReadDatabase(const char* component, const char* file,
                                       const char* revision, int line, const char* name,
                                       const char* reason)
    : Base(component, file, revision, line) {
    // Adds a reason after a colon, often built with Reason; a null reason prints as nothing, so
    // name 'db' with a null reason gives Unable to read 'db': .
    setDescription("Qmx_CorrException::CannotReadDatabase. Unable to read '%s': %s.\n", Text(name),
                   Text(reason));
}

CannotWriteDatabase::CannotWriteDatabase(const char* component, const char* file,
                                         const char* revision, int line)
    : Base(component, file, revision, line, "Qmx_CorrException::CannotWriteDatabase\n") {}

CannotWriteDatabase::CannotWriteDatabase(const char* component, const char* file,
                                         const char* revision, int line, const char* name)
    : Base(component, file, revision, line) {
    // As CannotReadDatabase, with the name that could not be written.
    setDescription("Qmx_CorrException::CannotWriteDatabase. Unable to write '%s'.\n", Text(name));
}

CannotWriteDatabase::CannotWriteDatabase(const char* component, const char* file,
                                         const char* revision, int line, const char* name,
                                         const char* reason)
    : Base(component, file, revision, line) {
    // Same two parts as the read case: the name, then the reason after a colon.
    setDescription("Qmx_CorrException::CannotWriteDatabase. Unable to write '%s': %s.\n",
                   Text(name), Text(reason));
}

InvalidDatabaseFormat::InvalidDatabaseFormat(const char* component, const char* file,
                                             const char* revision, int line)
    : Base(component, file, revision, line, "Qmx_CorrException::InvalidDatabaseFormat\n") {}

InvalidDatabaseFormat::InvalidDatabaseFormat(const char* component, const char* file,
                                             const char* revision, int line, const char* name)
    : Base(component, file, revision, line) {
    // Same detail levels as CannotReadDatabase, so a format fault can carry the reason it was
    // refused.
    setDescription("Qmx_CorrException::InvalidDatabaseFormat. Unable to read '%s'.\n", Text(name));
}

InvalidDatabaseFormat::InvalidDatabaseFormat(const char* component, const char* file,
                                             const char* revision, int line, const char* name,
                                             const char* reason)
    : Base(component, file, revision, line) {
    setDescription("Qmx_CorrException::InvalidDatabaseFormat. Unable to read '%s': %s.\n",
                   Text(name), Text(reason));
}

DatabaseIsReadonly::DatabaseIsReadonly(const char* component, const char* file,
                                       const char* revision, int line)
    : Base(component, file, revision, line, "Qmx_CorrException::DatabaseIsReadonly\n") {}

DatabaseIsReadonly::DatabaseIsReadonly(const char* component, const char* file,
                                       const char* revision, int line, const char* databaseName)
    : Base(component, file, revision, line) {
    // Names the database that refused the commit.
    setDescription(
        "Qmx_CorrException::DatabaseIsReadonly. Unable to commit to '%s'. Database is read only.\n",
        Text(databaseName));
}

// Only a fixed message; no direction value is reported.
InvalidDirection::InvalidDirection(const char* component, const char* file, const char* revision,
                                   int line)
    : Base(component, file, revision, line, "Qmx_CorrException::InvalidDirection\n") {}

BadExpression::BadExpression(const char* component, const char* file, const char* revision,
                             int line)
    : Base(component, file, revision, line, "Qmx_CorrException::BadExpression\n") {}

BadExpression::BadExpression(const char* component, const char* file, const char* revision,
                             int line, const char* expression)
    : Base(component, file, revision, line) {
    // Quotes the rejected regular expression text.
    setDescription("Qmx_CorrException::BadExpression.  '%s' is not a valid regular expresssion.\n",
                   Text(expression));
}

InvalidRequest::InvalidRequest(const char* component, const char* file, const char* revision,
                               int line)
    : Base(component, file, revision, line, "Qmx_CorrException::InvalidRequest\n") {}

InvalidRequest::InvalidRequest(const char* component, const char* file, const char* revision,
                               int line, const char* request)
    : Base(component, file, revision, line) {
    // Quotes whatever request text the thrower passes.
    setDescription("Qmx_CorrException::InvalidRequest.  '%s'\n", Text(request));
}

// Formats printf-style through Vesk_Fmt::VFormatString and returns a string by value; callers pass
// its c_str() into the constructors above while the temporary still lives.
std::string Reason(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = Vesk_Fmt::VFormatString(format, args);
    // va_end must pair with va_start before returning; args may not be read after it.
    va_end(args);
    return text;
}

// Keeps printable ASCII other than quote and backslash and writes every other byte as \x with two
// lowercase hex digits; the bytes a, quote, newline become a\x27\x0a.
std::string Printable(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    // One character per byte is only a lower bound, since each escaped byte takes four.
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // The cast makes bytes above 0x7f compare as 128 to 255 rather than negative where char is
        // signed, and keeps the kHex indices within 0 to 15.
        const auto byte = static_cast<unsigned char>(c);
        // 0x20 through 0x7e is printable ASCII; quote and backslash are escaped so the result
        // cannot close or alter a quoted '%s' in a message.
        if (byte >= 0x20 && byte < 0x7f && c != '\'' && c != '\\') {
            text.push_back(c);
        } else {
            text += "\\x";
            // High nibble, then low nibble: byte 0xff gives ff, byte 0x09 gives 09.
            text.push_back(kHex[byte >> 4]);
            text.push_back(kHex[byte & 0xf]);
        }
    }
    return text;
}

}  // namespace Qmx_CorrException
