import { mount } from "../mount";
import { VMListPage } from "../pages/vms/vm_list_page";

mount(<VMListPage />);
