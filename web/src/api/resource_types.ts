// The records of the storage, networking and images pages, as the server sends them.

export interface StoragePool {
  name: string;
  state: string;
  capacity_b: number;
  allocation_b: number;
}

export interface Volume {
  name: string;
  path: string;
  capacity_b: number;
}

export interface Network {
  name: string;
  uuid: string;
  is_active: boolean;
  is_persistent: boolean;
  bridge: string;
}

export interface SystemInterface {
  name: string;
  type: string;
  state: string;
  ip_addresses: string[] | null;
  mac_address: string;
  mtu: number;
  speed: string;
  rx_bytes: number;
  tx_bytes: number;
  rx_packets: number;
  tx_packets: number;
}

export interface LibraryImage {
  id: string;
  name: string;
  pool: string;
  path: string;
  size_b: number;
  type: string;
}

export interface CatalogueImage {
  id: string;
  name: string;
  url: string;
  checksum_url?: string;
  size_gb: number;
  type: string;
  os: string;
  version: string;
  description: string;
  architecture: string;
  downloaded: boolean;
}
