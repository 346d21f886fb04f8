import { mount } from "../mount";
import { HostsPage } from "../pages/hosts/hosts_page";

mount(<HostsPage />);
