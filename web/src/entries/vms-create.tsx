import { mount } from "../mount";
import { CreatePage } from "../pages/vms_create/create_page";

mount(<CreatePage />);
