// The Google Drive connection as the settings screen sees it: whether a credential is stored, the
// cancel of a running sign-in, and the disconnect. Until the drive client is part of Vondo no
// credential can be stored, so it is never connected and there is nothing to cancel or revoke.

export interface DriveConnection {
  /** Whether a drive credential is stored. */
  isConnected(): Promise<boolean>;
  /** Stops a running sign-in; its operation then ends as an abort. */
  cancelSignIn(): void;
  /** Revokes the access online, then always removes the credential; fails when the revocation fails. */
  disconnect(): Promise<void>;
}

export const googleDriveConnection: DriveConnection = {
  isConnected: async () => false,
  cancelSignIn: () => undefined,
  disconnect: async () => undefined,
};
