// The fixed ASCII labels mixed into MACs and key derivations. Every device uses the same bytes, and the
// back end uses the blob-IV label too: changing one orphans stored blobs or splits paired devices.
// Vectors: testdata/keys.json and testdata/blob-seal.json.

/** 17 bytes: the deterministic blob IV. */
export const BLOB_IV_LABEL = 'vondo-blob-iv-v1:';
/** 18 bytes: the per-pair key's HKDF info. */
export const PAIR_KEY_LABEL = 'vondo-pair-key-v1:';
/** 21 bytes: the relay group tag. */
export const RELAY_GROUP_LABEL = 'vondo-relay-group-v1:';
/** 23 bytes: the LAN discovery tag. */
export const LAN_DISCOVERY_LABEL = 'vondo-lan-discovery-v1:';
/** 18 bytes: the LAN hello's proof text. */
export const LAN_HELLO_LABEL = 'vondo-lanhello-v1:';
/** 20 bytes: the direction label before "sender>recipient" in a sync frame's associated data. */
export const SYNC_FRAME_LABEL = 'vondo-sync-frame-v1:';
/** 18 bytes: appended to the direction label for the sealed header of a raw blob frame. */
export const SYNC_BLOB_HEADER_SUFFIX = ':vondo-blob-header';

// Pairing. The PIN exchange's two derived keys and its two confirmation roles, then the domains of the
// pairing signatures (the current messages and the older ones still accepted). Vectors:
// testdata/pairing.json.

/** HKDF info of the key that makes the confirmation tags. */
export const PAKE_CONFIRM_INFO = 'vondo-pake-confirm-v1';
/** HKDF info of the key that seals the group key in transit. */
export const PAKE_WRAP_INFO = 'vondo-pake-wrap-v1';
/** Role of the inviter in the exchange's confirmation tag. */
export const PAKE_INITIATOR_ROLE = 'vondo-pake-initiator-v1';
/** Role of the joiner in the exchange's confirmation tag. */
export const PAKE_RESPONDER_ROLE = 'vondo-pake-responder-v1';
/** Domain of every signature of a version-3 pairing message. */
export const PAIRING_SIGNATURE_V3 = 'vondo-pairing-sig-v3';
/** Domain of the signatures of version-2 invites and responses. */
export const PAIRING_SIGNATURE_V2 = 'vondo-pairing-sig-v2';
