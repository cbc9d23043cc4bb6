// ParseStore on arbitrary store texts.
#include "fuzz_target.h"
#include "token/store.h"

namespace tessaline::fuzz {

core::Error FuzzTokenStore(std::string_view input) {
  core::Result<token::TokenStore> store = token::ParseStore(input);
  if (!store.ok()) {
    if (store.error().message().rfind("store: ", 0) != 0) {
      return core::Error("a parse error does not say it is the store's: " +
                         store.error().message());
    }
    return core::Ok();
  }
  // What was read writes back and reads back the same.
  core::Result<core::Secret> text = token::StoreText(*store);
  if (!text.ok()) return core::Ok();  // a value that is not UTF-8
  core::Result<token::TokenStore> again = token::ParseStore(text->view());
  if (!again.ok()) {
    return core::Error("a store written back does not parse: " +
                       again.error().message());
  }
  if (again->access_token.view() != store->access_token.view() ||
      again->refresh_token.view() != store->refresh_token.view() ||
      again->expires_at != store->expires_at ||
      again->token_endpoint != store->token_endpoint) {
    return core::Error("a store written back reads differently");
  }
  return core::Ok();
}

}  // namespace tessaline::fuzz
