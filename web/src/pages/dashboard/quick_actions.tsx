import { BarChart3, HardDrive, Network, Plus } from "lucide-react";
import { navigate } from "../../lib/navigation";
import { Button } from "../../ui/button";
import { Card, CardHeader } from "../../ui/card";

const actions = [
  { label: "Create VM", address: "/vms/create", icon: Plus },
  { label: "Storage", address: "/storage", icon: HardDrive },
  { label: "Networking", address: "/networking", icon: Network },
  { label: "Analytics", address: "/analytics", icon: BarChart3 },
];

export function QuickActions() {
  return (
    <Card>
      <CardHeader title="Quick actions" />
      <div className="grid grid-cols-2 gap-2 p-5">
        {actions.map(({ label, address, icon: Icon }) => (
          <Button key={address} className="h-auto flex-col justify-center py-4" onClick={() => navigate(address)}>
            <Icon aria-hidden="true" className="text-brand-600 dark:text-brand-100 h-5 w-5" />
            {label}
          </Button>
        ))}
      </div>
    </Card>
  );
}
