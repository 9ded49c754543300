// The --db value and the command line as stored.
#include "store.h"

#include <libpq-fe.h>

#include <regex>

namespace {

bool IsPostgresUri(const std::string &value)
{
    return value.rfind("postgresql://", 0) == 0 || value.rfind("postgres://", 0) == 0;
}

// libpq keyword=value with the value quoted as libpq reads it.
std::string Keyword(const char *keyword, const std::string &value)
{
    std::string quoted;
    for (char c : value) {
        // Quote and backslash get a backslash in front, so a value of it's is written as 'it\'s'.
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return std::string(keyword) + "='" + quoted + "' ";
}

}  // namespace

// Sorts the --db value into no store, a PostgreSQL address or, for anything else, a SQLite path.
// Nothing is opened here. The target is reset first, so "none" returns with the default engine.
bool StoreParseTarget(const std::string &db_value, StoreTarget *target, std::string *error)
{
    *target = StoreTarget{};
    // Set before any check; the writer's notices print this name.
    target->display_name = db_value;
    if (db_value == "none")
        return true;
    if (db_value.empty()) {
        *error = "--db needs a file, a postgresql:// address or none";
        return false;
    }
    if (!IsPostgresUri(db_value)) {
        target->engine = StoreEngine::Sqlite;
        target->sqlite_path = db_value;
        return true;
    }
    char *parse_error = nullptr;
    PQconninfoOption *options = PQconninfoParse(db_value.c_str(), &parse_error);
    if (!options) {
        *error = "--db " + db_value + ": " + (parse_error ? parse_error : "not a PostgreSQL address");
        // The parser allocated this text, so it is freed here, after the message has copied it.
        PQfreemem(parse_error);
        return false;
    }
    bool has_password = false;
    std::string conninfo;
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        // Options the address does not give have a null value. Leaving them out lets libpq still
        // fill them from its environment variables and defaults.
        if (!o->val)
            continue;
        if (std::string(o->keyword) == "password")
            has_password = true;
        else
            conninfo += Keyword(o->keyword, o->val);
    }
    // Keyword has copied the values by now; the options must not be read after this.
    PQconninfoFree(options);
    // The message leaves out the address itself, which would repeat the password.
    if (has_password) {
        *error = "--db: the address holds a password; give it in PGPASSWORD, PGPASSFILE or ~/.pgpass instead";
        return false;
    }
    target->engine = StoreEngine::Postgres;
    target->conninfo = conninfo;
    return true;
}

std::string StoreScrubCommandLine(const std::string &command_line)
{
    // user:secret@ in an address, key=value for a secret key, and the word
    // after an option that takes a secret.
    static const std::regex address(R"(://([^:/@\s]*):[^@\s]*@)");
    // The value ends at &, white space or a quote, so token=abc&x=1 becomes token=***&x=1.
    static const std::regex key_value(R"(((?:password|passwd|pwd|token|secret|apikey|api_key)=)[^&\s'"]*)",
                                      std::regex::icase);
    // The quoted forms are tried before the bare word, so --token "a b" loses the whole quoted
    // value and becomes --token ***.
    static const std::regex option_word(R"((--(?:password|token|secret)(?:=|\s+))('[^']*'|"[^"]*"|\S+))",
                                        std::regex::icase);
    std::string out = std::regex_replace(command_line, address, "://$1:***@");
    out = std::regex_replace(out, key_value, "$1***");
    return std::regex_replace(out, option_word, "$1***");
}
