// Builds the one HTTP/1.0 POST request: the seven encoded texts, the form
// body and the head.
#include <cstdio>
#include <cstring>

#include "client.h"

namespace voq {

namespace {

struct encoded_fields_t {
    char command[command_capacity * encoded_factor];
    char options[options_capacity * encoded_factor];
    char data[data_capacity * encoded_factor];
    char context[context_capacity * encoded_factor];
    char lang[lang_capacity * encoded_factor];
    char login[login_capacity * encoded_factor];
    char password[password_capacity * encoded_factor];
};

encoded_fields_t encoded_fields;
char form_body[form_body_capacity];

// Composes the body in place. The body is limited to form_body_capacity - 1
// characters; once a piece does not fit, it and everything after it are
// lost, and the cut falls only where the server still gets a well-formed
// form: between whole pieces, or between whole encoded characters of a value.
class body_composer {
public:
    explicit body_composer(char* body) : body_(body) { body_[0] = '\0'; }

    // A piece that is sent whole or not at all.
    void piece(const char* text) {
        const int size = static_cast<int>(std::strlen(text));
        if (cut_ || size > room()) {
            cut_ = true;
            return;
        }
        std::memcpy(body_ + length_, text, static_cast<std::size_t>(size) + 1);
        length_ += size;
    }

    // "&name=" and the encoded value; the field is left out whole when not
    // even one character of its value would follow the name.
    void field(const char* name_piece, const char* value) {
        const int name_size = static_cast<int>(std::strlen(name_piece));
        const int first_size = value[0] == '%' ? 3 : 1;
        if (cut_ || name_size + first_size > room()) {
            cut_ = true;
            return;
        }
        piece(name_piece);
        for (int i = 0; value[i] != '\0';) {
            const int size = value[i] == '%' ? 3 : 1;
            if (size > room()) {
                cut_ = true;
                break;
            }
            std::memcpy(body_ + length_, value + i, static_cast<std::size_t>(size));
            length_ += size;
            i += size;
        }
        body_[length_] = '\0';
    }

    int length() const { return length_; }

private:
    int room() const { return form_body_capacity - 1 - length_; }

    char* body_;
    int length_ = 0;
    bool cut_ = false;
};

}  // namespace

char request_text[request_text_capacity];

void build_request(const request_fields_t& fields, const settings_t& from) {
    encoded_fields_t& encoded = encoded_fields;
    form_urlencode(fields.command, encoded.command, sizeof encoded.command);
    form_urlencode(fields.options, encoded.options, sizeof encoded.options);
    form_urlencode(fields.data, encoded.data, sizeof encoded.data);
    form_urlencode(fields.context, encoded.context, sizeof encoded.context);
    form_urlencode(fields.lang, encoded.lang, sizeof encoded.lang);
    form_urlencode(fields.login, encoded.login, sizeof encoded.login);
    form_urlencode(fields.password, encoded.password, sizeof encoded.password);

    body_composer body(form_body);
    body.piece("cmd=");
    body.piece(encoded.command);
    body.piece("&raw=1");
    const struct {
        const char* name_piece;
        const char* value;
    } optional_fields[] = {
        {"&args=", encoded.options},   {"&data=", encoded.data},
        {"&context=", encoded.context}, {"&login=", encoded.login},
        {"&password=", encoded.password},
    };
    for (const auto& optional : optional_fields) {
        if (optional.value[0] != '\0') {
            body.field(optional.name_piece, optional.value);
        }
    }
    if (from.translit != 0) {
        body.piece("&translit=1");
    }

    std::snprintf(request_text, sizeof request_text,
                  "POST /router/?lang=%s HTTP/1.0\r\n"
                  "Host: %s\r\n"
                  "User-Agent: VOQ DOS CLI/1.0 (This should not exist)\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\n"
                  "Content-Length: %d\r\n"
                  "Connection: close\r\n"
                  "\r\n"
                  "%s",
                  encoded.lang, from.host, body.length(), form_body);
}

}  // namespace voq
