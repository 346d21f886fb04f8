import { mount } from "../mount";
import { ConsolePage } from "../pages/vms_console/console_page";

mount(<ConsolePage />);
