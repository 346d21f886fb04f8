import { mount } from "../mount";
import { DisplayPage } from "../pages/vms_display/display_page";

mount(<DisplayPage />);
