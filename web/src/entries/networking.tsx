import { mount } from "../mount";
import { ComingPage } from "../pages/coming/coming_page";

mount(<ComingPage title="Networking" description="Virtual networks, host interfaces and bridges" />);
