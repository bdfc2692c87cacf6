// The credential store of this machine, as the process entry passes it to Open.
//
// New wrapping keys go to the Secret Service when it answers on the session bus, even when its
// keyring is locked (the vault is then unavailable until it is unlocked). Only when no Secret
// Service can be reached, or one answers without any keyring that could keep a key (no default
// keyring, none locked, no key of ours in any), are they kept in the per-user key file, and the
// store then logs one WARN line saying so. An existing "vault.key" is always unlocked through the backend that
// protected it: one protected through the Secret Service is never handed to the key file.
//
// Making the store touches nothing; the bus and the key file are only reached when the vault
// asks for a key. Tests pass a MemoryKeyStore instead, so they never reach a real keyring.
#pragma once

#include <memory>

#include "securestore/key_store.h"

namespace qb::securestore {

std::unique_ptr<KeyStore> NewSystemKeyStore();

}  // namespace qb::securestore
