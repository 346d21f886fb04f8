import { Database, HardDrive, LayoutDashboard, Network, Server, ServerCog, Settings } from "lucide-react";

export const NAV_ENTRIES = [
  { label: "Dashboard", address: "/", icon: LayoutDashboard },
  { label: "Virtual Machines", address: "/vms", icon: Server },
  { label: "Storage", address: "/storage", icon: HardDrive },
  { label: "Networking", address: "/networking", icon: Network },
  { label: "Images & Templates", address: "/images", icon: Database },
  { label: "Hosts", address: "/hosts", icon: ServerCog },
  { label: "Settings", address: "/settings", icon: Settings },
] as const;
