// The device role of `SqlStorage`.

import { placeholderList } from '../../database/sql.ts';
import type { DeviceRecord } from '../../records/types.ts';
import { decodeDevice, DEVICE_COLUMNS_SQL, deviceParams } from '../rows.ts';
import type { DeviceStore } from '../types.ts';
import type { SqlConnection } from './connection.ts';

const DEVICE_UPSERT_SQL =
  `INSERT INTO devices (${DEVICE_COLUMNS_SQL}) VALUES (${placeholderList(11)}) ON CONFLICT(id) DO UPDATE SET ` +
  'name = $2, platform = $3, last_seen_at = $4, public_key = $5, paired = $6, online = $7, is_current = $8, ' +
  'last_converged_at = $9, trust_state = $10, revoked_at = $11';

export class SqlDeviceStore implements Required<DeviceStore> {
  readonly #c: SqlConnection;

  constructor(connection: SqlConnection) {
    this.#c = connection;
  }

  async listDevices(): Promise<DeviceRecord[]> {
    const db = await this.#c.db();
    return (await db.select(`SELECT ${DEVICE_COLUMNS_SQL} FROM devices`)).map(decodeDevice);
  }

  async upsertDevice(device: DeviceRecord): Promise<void> {
    const db = await this.#c.db();
    await db.execute(DEVICE_UPSERT_SQL, deviceParams(device));
  }
}
