#pragma once
// Writes JSON text straight into a string, for the messages that carry every object
// of a frame: building them as nlohmann::json values first costs several times more.
// Strings go through nlohmann's encoder (escapes, and bytes that are not UTF-8
// replaced); numbers are written in their shortest exact form; what is not finite
// (JSON has no NaN) is written as 0.

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace SorvekMonitor {

class JsonWriter
{
public:
    explicit JsonWriter(size_t reserve = 0) { mOut.reserve(reserve); }

    JsonWriter& beginObject() { return open('{'); }
    JsonWriter& endObject() { return close('}'); }
    JsonWriter& beginArray() { return open('['); }
    JsonWriter& endArray() { return close(']'); }
    /// A key; `k` is plain ASCII without quotes or backslashes (the writer's own names).
    JsonWriter& key(const char* k)
    {
        comma();
        mOut += '"';
        mOut += k;
        mOut += "\":";
        mFirst = true;
        return *this;
    }
    JsonWriter& number(double v)
    {
        comma();
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof(buf), std::isfinite(v) ? v : 0.0);
        mOut.append(buf, r.ptr);
        return *this;
    }
    JsonWriter& integer(long long v)
    {
        comma();
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof(buf), v);
        mOut.append(buf, r.ptr);
        return *this;
    }
    JsonWriter& boolean(bool v)
    {
        comma();
        mOut += v ? "true" : "false";
        return *this;
    }
    JsonWriter& string(const std::string& s)
    {
        comma();
        mOut += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return *this;
    }
    /// A JSON text made elsewhere, as one value.
    JsonWriter& raw(const std::string& json)
    {
        comma();
        mOut += json;
        return *this;
    }
    std::string take() { return std::move(mOut); }

private:
    JsonWriter& open(char c)
    {
        comma();
        mOut += c;
        mFirst = true;
        return *this;
    }
    JsonWriter& close(char c)
    {
        mOut += c;
        mFirst = false;
        return *this;
    }
    void comma()
    {
        if (!mFirst)
            mOut += ',';
        mFirst = false;
    }

    std::string mOut;
    bool mFirst = true;
};

} // namespace SorvekMonitor
