// The tokenizer and the readers of the configuration language's value forms.
// Every reader takes what it needs from a writable line and never fails: a
// missing or malformed value gives a defined fallback.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config.h"

namespace {

// '\r' is a separator too, so files written with CRLF line ends read the same.
bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void warn_malformed(const char *token, const char *what)
{
    if (ZOZODebugConfig >= ZOZO_DEBUG_WARNINGS)
        ZOZOFPrintf(stderr, "VURE WARNING: malformed %s \"%s\" in configuration\n", what, token);
}

// Reads a whole token as a double; false when it is not one finite number.
bool parse_double(const char *token, double *out)
{
    char *end = nullptr;
    errno = 0;
    double value = strtod(token, &end);
    if (end == token || *end != '\0' || !std::isfinite(value) || errno == ERANGE)
        return false;
    *out = value;
    return true;
}

float unit_label_factor(int unit)
{
    switch (unit) {
    case ZOZO_METERS: return 3.28084f;
    case ZOZO_INCHES: return 1.0f / 12.0f;
    case ZOZO_CENTIMETERS: return 0.0328084f;
    case ZOZO_MILLIMETERS: return 0.00328084f;
    default: return 1.0f;
    }
}

// The next token without consuming it.
const char *peek_token(char *const *cursor, size_t *length)
{
    const char *p = *cursor;
    if (!p)
        return nullptr;
    while (*p && is_separator(*p))
        ++p;
    if (!*p)
        return nullptr;
    size_t n = 0;
    while (p[n] && !is_separator(p[n]))
        ++n;
    *length = n;
    return p;
}

bool next_is_unit_label(char *const *cursor)
{
    size_t length = 0;
    const char *p = peek_token(cursor, &length);
    if (!p)
        return false;
    std::string word(p, length);
    double ignored;
    return !parse_double(word.c_str(), &ignored) &&
           ZOZOConfigLookupName(word.c_str(), ZOZOUnitLabelNames) >= 0;
}

} // namespace

char *NextToken(char **cursor)
{
    if (!cursor || !*cursor)
        return nullptr;
    char *p = *cursor;
    while (*p && is_separator(*p))
        ++p;
    if (!*p) {
        *cursor = p;
        return nullptr;
    }
    char *token = p;
    while (*p && !is_separator(*p))
        ++p;
    if (*p)
        *p++ = '\0';
    *cursor = p;
    return token;
}

int ZOZOConfigGetFlag(char **cursor)
{
    const char *token = NextToken(cursor);
    if (!token)
        return 1;
    return !(token[0] == 'n' || token[0] == 'N');
}

int ZOZOConfigGetInt(char **cursor)
{
    const char *token = NextToken(cursor);
    if (!token)
        return 0;
    char *end = nullptr;
    errno = 0;
    // Hexadecimal values are bit patterns (memory bases, keys): keep the low
    // 32 bits. Decimal values saturate at the int range.
    if (token[0] == '0' && token[1] == 'x') {
        unsigned long long bits = strtoull(token + 2, &end, 16);
        if (end == token + 2 || *end != '\0' || token[2] == '-' || token[2] == '+' ||
            errno == ERANGE)
            warn_malformed(token, "number");
        return static_cast<int>(static_cast<uint32_t>(bits));
    }
    long long value = strtoll(token, &end, 10);
    if (end == token || *end != '\0' || errno == ERANGE)
        warn_malformed(token, "number");
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(value);
}

float ZOZOConfigGetFloat(char **cursor)
{
    const char *token = NextToken(cursor);
    if (!token)
        return 0.0f;
    double value = 0.0;
    if (!parse_double(token, &value) || std::fabs(value) > 3.0e38) {
        warn_malformed(token, "number");
        return 0.0f;
    }
    return static_cast<float>(value);
}

char *ZOZOConfigGetString(char **cursor)
{
    const char *token = NextToken(cursor);
    return token ? strdup(token) : nullptr;
}

float ZOZOConfigGetMeasure(char **cursor)
{
    float value = ZOZOConfigGetFloat(cursor);
    const char *label = NextToken(cursor);
    if (!label)
        return value;
    int unit = ZOZOConfigLookupName(label, ZOZOUnitLabelNames);
    switch (unit) {
    // Double precision factors, as single values are converted one by one.
    case ZOZO_METERS: return static_cast<float>(value * 3.28084);
    case ZOZO_INCHES: return static_cast<float>(value / 12.0);
    case ZOZO_CENTIMETERS: return static_cast<float>(value * 0.0328084);
    case ZOZO_MILLIMETERS: return static_cast<float>(value * 0.00328084);
    default: return value;
    }
}

void ZOZOConfigGetMeasureVector(char **cursor, float *out, int n)
{
    int i = 0;
    // A unit label among the numbers ends them early ("origin 1 2 m"), so
    // it is not mistaken for a malformed number. The missing values are 0,
    // as at the end of a line, but a label right after too few numbers is
    // most likely a number left out: it is said at the default debug level.
    for (; i < n && !next_is_unit_label(cursor); ++i)
        out[i] = ZOZOConfigGetFloat(cursor);
    const int given = i;
    for (; i < n; ++i)
        out[i] = 0.0f;
    const char *label = NextToken(cursor);
    if (!label)
        return;
    if (given < n && ZOZODebugConfig >= ZOZO_DEBUG_BRIEF)
        ZOZOFPrintf(stderr,
                    "VURE WARNING: %d of %d values before the unit label \"%s\"; the missing ones "
                    "are 0\n",
                    given, n, label);
    float factor = unit_label_factor(ZOZOConfigLookupName(label, ZOZOUnitLabelNames));
    for (i = 0; i < n; ++i)
        out[i] *= factor;
}

void ZOZOConfigGetMatrixFromRotation(const ZOZO_ROTATION_ST *rotation, float m[9])
{
    double x = rotation->axis_x, y = rotation->axis_y, z = rotation->axis_z;
    double length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0) {
        ZOZOFPrintf(stderr,
                    "VURE ERROR (ZOZOConfigGetMatrixFromRotation): Rotation axis has length 0\n");
        for (int i = 0; i < 9; ++i)
            m[i] = (i % 4 == 0) ? 1.0f : 0.0f;
        return;
    }
    x /= length;
    y /= length;
    z /= length;
    double c = std::cos(rotation->theta), s = std::sin(rotation->theta), t = 1.0 - c;
    const double elems[9] = {
        x * x * t + c,     x * y * t + z * s, x * z * t - y * s, x * y * t - z * s, y * y * t + c,
        y * z * t + x * s, x * z * t + y * s, y * z * t - x * s, z * z * t + c,
    };
    for (int i = 0; i < 9; ++i)
        m[i] = static_cast<float>(elems[i]);
}

void ZOZOConfigGetRotation(char **cursor, ZOZO_ROTATIONMATRIX_ST *out)
{
    ZOZO_ROTATION_ST rotation;
    rotation.axis_x = ZOZOConfigGetFloat(cursor);
    rotation.axis_y = ZOZOConfigGetFloat(cursor);
    rotation.axis_z = ZOZOConfigGetFloat(cursor);
    rotation.theta = static_cast<float>(ZOZOConfigGetFloat(cursor) * 0.017453292519943295);
    float m[9];
    ZOZOConfigGetMatrixFromRotation(&rotation, m);
    for (int i = 0; i < 9; ++i)
        out->elem[i / 3][i % 3] = m[i];
}

void ZOZOConfigGetRotationMatrix(char **cursor, ZOZO_ROTATIONMATRIX_ST *out)
{
    for (int i = 0; i < 9; ++i)
        out->elem[i / 3][i % 3] = ZOZOConfigGetFloat(cursor);
}

char *ZOZOConfigGetRestOfLine(char **cursor)
{
    if (!cursor || !*cursor)
        return nullptr;
    char *rest = *cursor;
    size_t length = strlen(rest);
    if (length > 0 && rest[length - 1] == '\n')
        rest[--length] = '\0';
    if (length > 0 && rest[length - 1] == '\r')
        rest[--length] = '\0';
    *cursor = rest + length;
    return rest;
}

int ZOZOConfigGetStringID(const char *text, const ZOZO_CONFIG_NAME_ST *table)
{
    if (!text)
        return -1;
    const char *p = text;
    while (*p && is_separator(*p))
        ++p;
    size_t n = 0;
    while (p[n] && !is_separator(p[n]))
        ++n;
    if (n == 0)
        return -1;
    std::string word(p, n);
    int value = ZOZOConfigLookupName(word.c_str(), table);
    if (value < 0 && ZOZODebugConfig >= ZOZO_DEBUG_WARNINGS)
        ZOZOFPrintf(stderr, "VURE WARNING: Unrecognized config string: \"%s\"\n", word.c_str());
    return value;
}
