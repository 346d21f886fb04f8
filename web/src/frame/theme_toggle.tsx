import { Moon, Sun } from "lucide-react";
import { useState } from "react";
import { applyTheme, saveTheme, storedTheme, type Theme } from "../lib/theme";
import { Button } from "../ui/button";
import { Tooltip } from "../ui/tooltip";

export function ThemeToggle() {
  const [theme, setTheme] = useState<Theme>(storedTheme);
  const next: Theme = theme === "dark" ? "light" : "dark";
  const label = `Switch to ${next} theme`;
  return (
    <Tooltip label={label}>
      <Button
        variant="ghost"
        size="icon"
        aria-label={label}
        data-testid="theme-toggle"
        onClick={() => {
          applyTheme(next);
          saveTheme(next);
          setTheme(next);
        }}
      >
        {theme === "dark" ? <Sun aria-hidden="true" className="h-4 w-4" /> : <Moon aria-hidden="true" className="h-4 w-4" />}
      </Button>
    </Tooltip>
  );
}
