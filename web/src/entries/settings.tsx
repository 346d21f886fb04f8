import { mount } from "../mount";
import { SettingsPage } from "../pages/settings/settings_page";

mount(<SettingsPage />);
