// Party calls of the key-lifecycle functions that the FROST families declare
// with one signature each (keygen, export, refresh, both reshare roles, both
// import roles): a family's test names its functions once and builds every
// party's call from them. Each call keeps its own copies of the texts it is
// given, so a call may outlive them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "executor/bindings/velto.h"
#include "executor/testing/ffi_recorder.hpp"
#include "executor/tests/party_checks.hpp"

namespace velto::executor::testing {

struct LifecycleCalls {
  using Keygen = ResultFFI (*)(std::uint16_t, std::uint16_t, ConstStr, ConstStr, ConstStr, ConstStrArray,
                               DoubleCallback, void*);
  using Export = ResultFFI (*)(ConstStr, ConstStr, ConstStr, ConstStr, SingleCallback, void*);
  using Refresh = ResultFFI (*)(ConstStr, DoubleCallback, void*, ConstStr, ConstStr);
  // (threshold, share or own keygen secret, keygen ids, room, host, …)
  using WithThreshold = ResultFFI (*)(std::uint16_t, ConstStr, ConstStrArray, ConstStr, ConstStr, DoubleCallback,
                                      void*);
  using Importer = ResultFFI (*)(std::uint16_t, ConstStr, ConstStr, ConstStr, ConstStr, ConstStrArray, std::uint8_t,
                                 DoubleCallback, void*);

  // A suite that uses only some of the calls leaves the others null.
  Keygen keygen_fn = nullptr;
  Export export_fn = nullptr;
  Refresh refresh_fn = nullptr;
  WithThreshold reshare_remaining_fn = nullptr;
  WithThreshold reshare_new_fn = nullptr;
  WithThreshold import_recipient_fn = nullptr;
  // Null where the family's importer takes other arguments.
  Importer import_importer_fn = nullptr;

  PartyCall keygen(const Identity& self, std::vector<std::string> ids, std::uint16_t n, std::uint16_t t) const {
    return [f = keygen_fn, secret = self.secret, ids = std::move(ids), n, t](const std::string& room, const std::string& host,
                                                              CallbackRecorder* rec) {
      Texts texts{ids, {}};
      return f(n, t, cstr(secret), cstr(room), cstr(host), texts.array(), &CallbackRecorder::double_cb, rec);
    };
  }

  PartyCall export_key(std::string share, std::string export_to) const {
    return [f = export_fn, share = std::move(share), export_to = std::move(export_to)](const std::string& room, const std::string& host,
                                                                     CallbackRecorder* rec) {
      return f(cstr(share), cstr(export_to), cstr(room), cstr(host), &CallbackRecorder::single_cb, rec);
    };
  }

  PartyCall refresh(std::string share) const {
    return [f = refresh_fn, share = std::move(share)](const std::string& room, const std::string& host, CallbackRecorder* rec) {
      return f(cstr(share), &CallbackRecorder::double_cb, rec, cstr(room), cstr(host));
    };
  }

  PartyCall reshare_remaining(std::string share, std::vector<std::string> ids, std::uint16_t t) const {
    return with_threshold(reshare_remaining_fn, std::move(share), std::move(ids), t);
  }

  PartyCall reshare_new(const Identity& self, std::vector<std::string> ids, std::uint16_t t) const {
    return with_threshold(reshare_new_fn, self.secret, std::move(ids), t);
  }

  PartyCall import_recipient(const Identity& self, std::vector<std::string> ids, std::uint16_t t) const {
    return with_threshold(import_recipient_fn, self.secret, std::move(ids), t);
  }

  PartyCall import_importer(const Identity& self, std::vector<std::string> ids, std::uint16_t t, std::string key_hex,
                            std::uint8_t is_raw) const {
    return [f = import_importer_fn, secret = self.secret, ids = std::move(ids), t, key_hex = std::move(key_hex), is_raw](
               const std::string& room, const std::string& host, CallbackRecorder* rec) {
      Texts texts{ids, {}};
      return f(t, cstr(key_hex), cstr(secret), cstr(room), cstr(host), texts.array(), is_raw,
               &CallbackRecorder::double_cb, rec);
    };
  }

 private:
  // `text`: a share or the own keygen secret.
  static PartyCall with_threshold(WithThreshold f, std::string text, std::vector<std::string> ids, std::uint16_t t) {
    return [f, text = std::move(text), ids = std::move(ids), t](const std::string& room, const std::string& host,
                                               CallbackRecorder* rec) {
      Texts texts{ids, {}};
      return f(t, cstr(text), texts.array(), cstr(room), cstr(host), &CallbackRecorder::double_cb, rec);
    };
  }
};

}  // namespace velto::executor::testing
