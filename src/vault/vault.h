#pragma once
// The whole interface of the vault module.

#include "vault/changes.h"
#include "vault/listing.h"
#include "vault/note.h"
#include "vault/paths.h"
#include "vault/scan.h"
#include "vault/seeding.h"
